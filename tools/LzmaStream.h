// Ownership of liblzma coder state and the property encodings of the LZMA and LZMA2 coders.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <string>

// Owns one lzma_stream; lzma_end runs at destruction whatever state the coder is in.
class CLzmaStream {
public:
    CLzmaStream() = default;
    ~CLzmaStream() { lzma_end(&m_stream); }
    CLzmaStream(const CLzmaStream&) = delete;
    CLzmaStream& operator=(const CLzmaStream&) = delete;

    // The stream to initialise and run; stays owned by the holder.
    lzma_stream* Get() { return &m_stream; }

private:
    lzma_stream m_stream = LZMA_STREAM_INIT;
};

// The one place that turns liblzma results into words.
std::string DescribeLzmaResult(lzma_ret result);

// Fills options for compression level 0-9 (liblzma's presets; LZMA_PRESET_EXTREME may be set).
// The dictionary is made no larger than needed for dataSize bytes (at least 4 KiB) and is always a
// size that the one-byte LZMA2 property can state exactly, so the same options serve LZMA and
// LZMA2. Returns false for a level liblzma does not know.
bool MakeLzmaOptions(uint32_t level, uint64_t dataSize, lzma_options_lzma& options,
                     std::string& error);

// The LZMA2 coder's property byte for a dictionary size as MakeLzmaOptions chooses it.
uint8_t Lzma2DictionaryProperty(uint32_t dictionarySize);

// The LZMA coder's five property bytes: lc/lp/pb, then the dictionary size little-endian.
void LzmaProperties(const lzma_options_lzma& options, uint8_t properties[5]);
