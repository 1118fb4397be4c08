// The compressing coder at the bottom of a folder: stored, LZMA or LZMA2.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ByteSource.h"
#include "OutputFile.h"
#include "PackingMethod.h"

// How hard and on how many threads to compress.
struct CCompressionSettings {
    uint32_t m_level = 6;           // liblzma preset 0..9
    bool m_extreme = false;         // liblzma's slower, stronger variant of the preset
    bool m_levelGiven = false;      // m_level and m_extreme were chosen; else "auto" uses its own
    uint64_t m_lzma2BlockSize = 0;  // 0: three times the dictionary size
    unsigned m_threads = 0;         // 0: one per processor
    unsigned m_folders = 2;         // "auto": solid folders at most, 1..64 (one per core of the
                                    // machine that installs: its folders decode side by side)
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

// liblzma's preset number for a level and its extreme flag.
uint32_t PresetOf(uint32_t level, bool extreme);

// Compresses source into out with compressor. sizeHint (the expected input length) keeps the
// dictionary no larger than the data. Returns false with a reason in error.
bool CompressStream(IByteSource& source, uint64_t sizeHint, ECompressor compressor,
                    const CCompressionSettings& settings, const CStreamTraits& traits,
                    COutputFile& out, CCoderOutput& result, std::string& error);

// Compresses source into out as one LZMA2 stream with options as they are: one dictionary from
// the first byte to the last, no independent blocks, on the calling thread. With x86 the x86 BCJ
// filter runs before LZMA2 in the same liblzma chain. Returns false with a reason in error.
bool CompressSolidLzma2(IByteSource& source, const lzma_options_lzma& options, bool x86,
                        COutputFile& out, CCoderOutput& result, std::string& error);
