// The LZMA2 decoder over liblzma, on one thread or on several.
//
// One thread: one raw liblzma LZMA2 decoder, streaming. Several threads: the packed stream is cut
// into blocks at the chunks that reset the dictionary (control byte 0x01, or 0xE0 to 0xFF); each
// block is a stream of its own, so worker threads decode blocks side by side, and their output is
// written strictly in stream order. A stream without such cut points (or a piece of one too big
// for a block) is decoded on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoding/codecs/SzResult.h"

// Source of packed bytes. Read stores up to *size bytes at `data` and sets *size to the count; 0
// with SZ_OK is the end of the input. Any other result is a read failure. Only ever called on the
// thread that called Lzma2DecMt_Decode.
struct ILzma2Input {
    ESzResult (*Read)(ILzma2Input* self, void* data, size_t* size);
};

// Receiver of the decoded bytes, in order. Write returns how many bytes it took; fewer than
// `size` stops decoding with SZ_ERROR_WRITE. Called from the decoder's threads, one call at a
// time.
struct ILzma2Output {
    size_t (*Write)(ILzma2Output* self, const void* data, size_t size);
};

// Progress: packed bytes consumed and bytes decoded so far (a count that is not known is all
// ones). Anything but SZ_OK stops decoding with SZ_ERROR_PROGRESS. Called from the decoder's
// threads, one call at a time, in between the writes.
struct ILzma2Progress {
    ESzResult (*Progress)(ILzma2Progress* self, uint64_t inSize, uint64_t outSize);
};

struct CLzma2DecMtProps {
    size_t inBufSize_ST;  // one thread: bytes per read
    size_t outStep_ST;    // one thread: bytes per write
    unsigned numThreads;  // decoding threads that may be used; 1 decodes on the calling thread
    size_t inBufSize_MT;  // several threads: bytes per read while cutting blocks
    size_t outBlockMax;   // several threads: output a block may hold, liblzma's dictionary included
    size_t inBlockMax;    // several threads: packed bytes a block may hold
    // The packed bytes the stream has at most (all ones: not known). No dictionary or output
    // buffer is larger than what that much data can decode to.
    uint64_t inSizeMax;
};

// The defaults: 1 MiB reads and writes, 1 thread, 256 KiB reads for cutting, blocks of at most
// 256 MiB output and 0x11000000 packed bytes, no known packed size.
void Lzma2DecMtProps_Init(CLzma2DecMtProps* props);

struct CLzma2DecMt;
using CLzma2DecMtHandle = CLzma2DecMt*;

// A new decoder, or null when memory runs out. It keeps its single-thread decoder and buffers
// between calls; threads live only inside Lzma2DecMt_Decode.
CLzma2DecMtHandle Lzma2DecMt_Create();

// Frees the decoder and everything it holds. Null is ignored.
void Lzma2DecMt_Destroy(CLzma2DecMtHandle p);

// Decodes one LZMA2 stream whose dictionary property byte is `prop` (0 to 40).
//
// outSize (optional) is the number of bytes wanted. Without finishMode decoding stops once that
// many are written (or at the end marker); with finishMode the stream must end exactly there:
// its end marker must follow, else SZ_ERROR_DATA. An end marker before outSize gives SZ_OK with
// fewer bytes written; the caller compares.
//
// Results: SZ_OK; SZ_ERROR_DATA (corrupt data, whichever thread meets it; everything before the
// corrupt block is written first); SZ_ERROR_INPUT_EOF (the input ended early); SZ_ERROR_READ,
// SZ_ERROR_WRITE, SZ_ERROR_PROGRESS (a callback failed; all threads stop); SZ_ERROR_MEM;
// SZ_ERROR_UNSUPPORTED (prop above 40). *inProcessed (optional) receives the packed bytes
// consumed. *isMT is in-out: in, whether several threads may be used at all (with
// props->numThreads > 1); out, whether worker threads decoded any part of the stream.
ESzResult Lzma2DecMt_Decode(CLzma2DecMtHandle p, uint8_t prop, const CLzma2DecMtProps* props,
                            ILzma2Output* output, const uint64_t* outSize, int finishMode,
                            ILzma2Input* input, uint64_t* inProcessed, int* isMT,
                            ILzma2Progress* progress);

// The most memory the last Lzma2DecMt_Decode had in use at one time, in bytes: its buffers and
// liblzma's decoders (the single-thread decoder kept from an earlier call included).
uint64_t Lzma2DecMt_GetMemoryPeak(CLzma2DecMtHandle p);

// The dictionary size of an LZMA2 property byte: 0xFFFFFFFF for 40, else (2 | (prop & 1)) <<
// (prop / 2 + 11). `prop` must be at most 40.
uint32_t Lzma2_DictSizeFromProp(uint8_t prop);
