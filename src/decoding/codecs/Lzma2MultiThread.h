// LZMA2 decoding on worker threads, block by block.
#pragma once

#include <lzma.h>

#include "decoding/codecs/Lzma2SingleThread.h"

// Cuts the stream into blocks at the chunks that reset the dictionary and decodes them on up to
// job.props->numThreads worker threads, writing their output in stream order; a stream made of
// one block is decoded on the calling thread, and from a piece too big for a block on, the rest
// of the stream is decoded there with `singleStream` (the caller's single-thread decoder).
// Returns as Lzma2DecMt_Decode; *usedThreads tells whether worker threads decoded any block and
// *prefixLeft the packed bytes taken from the cursor but not consumed.
ESzResult DecodeLzma2MultiThread(const CLzma2Job& job, lzma_stream* singleStream, bool* usedThreads,
                                 uint64_t* prefixLeft);
