/*
 * Implements the LZMA2 decoding handle: it owns a memory meter, an allocator that charges into it,
 * and a single-thread lzma_stream kept across calls. Lzma2DecMt_Decode checks the property byte,
 * sets up an input cursor charged to the meter, and hands one job to either the multi-thread or
 * the single-thread path. It then reports how much input was consumed and whether threads ran.
 */
#include "decoding/codecs/Lzma2DecMt.h"

#include <lzma.h>

#include <new>

#include "decoding/codecs/CodecAllocator.h"
#include "decoding/codecs/Lzma2InputCursor.h"
#include "decoding/codecs/Lzma2MultiThread.h"
#include "decoding/codecs/Lzma2SingleThread.h"

struct CLzma2DecMt {
    // stream.allocator points into this object, which is why copying is deleted.
    CLzma2DecMt() : allocator(MakeCodecAllocator(&meter)) { ResetStream(); }
    ~CLzma2DecMt() { lzma_end(&stream); }
    CLzma2DecMt(const CLzma2DecMt&) = delete;
    CLzma2DecMt& operator=(const CLzma2DecMt&) = delete;

    void ResetStream()
    {
        // Callers run lzma_end first, because overwriting a live stream would lose its memory.
        stream = LZMA_STREAM_INIT;
        stream.allocator = &allocator;
    }

    CCodecMemoryMeter meter;
    lzma_allocator allocator;  // counts into `meter`
    // The single-thread decoder, kept between calls so that its dictionary can be reused.
    lzma_stream stream;
};

void Lzma2DecMtProps_Init(CLzma2DecMtProps* props)
{
    props->inBufSize_ST = 1 << 20;
    props->outStep_ST = 1 << 20;
    props->numThreads = 1;
    props->inBufSize_MT = 1 << 18;
    props->outBlockMax = static_cast<size_t>(1) << 28;
    props->inBlockMax = 0x11000000;
    props->inSizeMax = UINT64_MAX;
}

CLzma2DecMtHandle Lzma2DecMt_Create()
{
    return new (std::nothrow) CLzma2DecMt();
}

void Lzma2DecMt_Destroy(CLzma2DecMtHandle p)
{
    delete p;
}

uint32_t Lzma2_DictSizeFromProp(uint8_t prop)
{
    if (prop >= 40)
        return 0xFFFFFFFF;
    // prop 0 gives 2 << 11 = 4096, prop 1 gives 3 << 11 = 6144, and prop 39 gives 3 << 30; prop 40
    // is mapped above to 0xFFFFFFFF.
    return (2u | (prop & 1u)) << (prop / 2 + 11);
}

ESzResult Lzma2DecMt_Decode(CLzma2DecMtHandle p, uint8_t prop, const CLzma2DecMtProps* props,
                            ILzma2Output* output, const uint64_t* outSize, int finishMode,
                            ILzma2Input* input, uint64_t* inProcessed, int* isMT,
                            ILzma2Progress* progress)
{
    if (inProcessed != nullptr)
        *inProcessed = 0;
    // Read before *isMT is cleared: on entry it requests threads, and on return it tells whether
    // they ran.
    const bool tryThreads = isMT != nullptr && *isMT != 0 && props->numThreads > 1;
    if (isMT != nullptr)
        *isMT = 0;
    if (prop > 40)
        return SZ_ERROR_UNSUPPORTED;

    if (tryThreads) {
        // The workers bring decoders of their own; a kept single-thread dictionary would only
        // take memory from them.
        lzma_end(&p->stream);
        p->ResetStream();
    }
    // GetMemoryPeak then reports this call's peak, counted from what was already in use.
    p->meter.ResetPeak();
    CLzma2InputCursor cursor(input, &p->meter);
    if (!cursor.Init(tryThreads ? props->inBufSize_MT : props->inBufSize_ST))
        return SZ_ERROR_MEM;
    CLzma2Job job{Lzma2_DictSizeFromProp(prop),
                  props,
                  output,
                  outSize,
                  finishMode != 0,
                  &cursor,
                  progress,
                  &p->meter};
    uint64_t prefixLeft = 0;
    ESzResult result = SZ_OK;
    if (tryThreads) {
        bool usedThreads = false;
        result = DecodeLzma2MultiThread(job, &p->stream, &usedThreads, &prefixLeft);
        if (isMT != nullptr)
            *isMT = usedThreads ? 1 : 0;
    } else {
        result = DecodeLzma2SingleThread(job, &p->stream, nullptr, 0, 0, &prefixLeft);
    }
    if (inProcessed != nullptr)
        *inProcessed = cursor.Consumed() - prefixLeft;
    return result;
}

// The peak since the last Decode began.
uint64_t Lzma2DecMt_GetMemoryPeak(CLzma2DecMtHandle p)
{
    return p->meter.Peak();
}
