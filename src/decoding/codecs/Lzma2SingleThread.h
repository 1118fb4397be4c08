// The parts of one LZMA2 decoding call that both of its ways of decoding share, and the
// single-thread way.
#pragma once

#include <lzma.h>

#include <cstddef>
#include <cstdint>

#include "decoding/codecs/CodecAllocator.h"
#include "decoding/codecs/Lzma2DecMt.h"
#include "decoding/codecs/Lzma2InputCursor.h"

// What one Lzma2DecMt_Decode call works with; every pointer is borrowed for the call.
struct CLzma2Job {
    uint32_t dictSize;  // from the property byte
    const CLzma2DecMtProps* props;
    ILzma2Output* output;
    const uint64_t* outSize;    // bytes wanted in all, or null
    bool finish;                // the stream must end exactly at *outSize
    CLzma2InputCursor* cursor;  // the packed stream
    ILzma2Progress* progress;   // may be null
    CCodecMemoryMeter* meter;   // counts the call's memory
};

// The dictionary a decoder of `outputLimit` more bytes (null: not known) from at most
// `packedSize` packed bytes needs at most: never more than the stream's own, nor more than the
// output still to come or than what that much packed data can decode to (a match cannot reach
// before the start of a stream or of a block that resets the dictionary), and at least liblzma's
// minimum.
uint32_t Lzma2DecoderDictSize(uint32_t dictSize, const uint64_t* outputLimit, uint64_t packedSize);

// Decodes on the calling thread with `stream` (the caller's liblzma stream, its allocator set),
// starting at a point where the dictionary is reset: first the `prefixSize` packed bytes at
// `prefix` (already taken from the cursor), then the cursor. `outBase` bytes were written before
// this point. Returns as Lzma2DecMt_Decode; *prefixLeft receives the prefix bytes left unused.
ESzResult DecodeLzma2SingleThread(const CLzma2Job& job, lzma_stream* stream, const uint8_t* prefix,
                                  size_t prefixSize, uint64_t outBase, uint64_t* prefixLeft);
