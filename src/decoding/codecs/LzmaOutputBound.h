// The most an LZMA or LZMA2 stream of a given packed size can decode to, which caps the
// dictionaries and output buffers its decoders take.
#pragma once

#include <cstdint>

// Bytes of output one packed byte can carry at most, with room to spare. Every decoded bit
// narrows the range coder's range by 2017/2048 at least (the most an adaptive probability gets),
// so a packed byte, 8 bits of range, carries at most 364 decisions; the cheapest output is a
// repeated match of 273 bytes for 14 decisions: about 7100 bytes per packed byte. LZMA2 chunk
// headers and stored chunks only add packed bytes.
constexpr uint64_t kMaxLzmaExpansion = 8192;
// Packed bytes a stream starts with before the first byte it decodes from (the range coder's
// first five bytes, an LZMA2 chunk header), counted generously.
constexpr uint64_t kLzmaStartBytes = 64;

// The most output `packedSize` packed bytes of LZMA or LZMA2 data decode to; all ones when that
// does not fit in 64 bits. A match never reaches further back than the output so far, so a
// dictionary of this size holds everything a valid stream of this size can refer to.
constexpr uint64_t MaxLzmaOutput(uint64_t packedSize)
{
    return packedSize > UINT64_MAX / kMaxLzmaExpansion - kLzmaStartBytes
               ? UINT64_MAX
               : (packedSize + kLzmaStartBytes) * kMaxLzmaExpansion;
}
