// The compressing coder at the bottom of a folder: stored, LZMA or LZMA2.
#pragma once

#include <cstdint>
#include <vector>

#include "ByteSource.h"
#include "OutputFile.h"
#include "PackingMethod.h"

// How hard and on how many threads to compress.
struct CCompressionSettings {
    uint32_t m_level = 6;           // liblzma preset 0..9
    uint64_t m_lzma2BlockSize = 0;  // 0: three times the dictionary size
    unsigned m_threads = 0;         // 0: one per processor
};

// What the compressing coder became: its properties and the sizes on both sides.
struct CCoderOutput {
    std::vector<uint8_t> m_properties;  // as stored in the coder's description
    uint64_t m_packedSize = 0;          // bytes written to the archive
    uint64_t m_unpackedSize = 0;        // bytes read from the source
};

// What the stream holds and how its reader wants it.
struct CStreamTraits {
    bool m_branchTargets = false;  // 32-bit branch targets (BCJ2 call and jump streams): LZMA
                                   // literal settings lc 0, lp 2
    bool m_endMarker = false;      // LZMA ends with an end marker even though the size is known
};

// Compresses source into out with compressor. sizeHint (the expected input length) keeps the
// dictionary no larger than the data. Returns false with a reason in error.
bool CompressStream(IByteSource& source, uint64_t sizeHint, ECompressor compressor,
                    const CCompressionSettings& settings, const CStreamTraits& traits,
                    COutputFile& out, CCoderOutput& result, std::string& error);
