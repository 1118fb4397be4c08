/*
 * Adapts the LZMA2 multithread core to the pipeline's coder interfaces. Bridge structs turn the
 * core's read, write and progress callbacks into pipeline calls and keep each call's failure,
 * which Code reports ahead of the core's own code. ChooseThreads sizes the per-thread blocks from
 * the dictionary property, the thread count and the memory limit, and GetMemoryUse prices the same
 * choice. Setters only store values, which the next Code or GetMemoryUse uses.
 */
#include "decoding/Lzma2StreamDecoder.h"

#include <algorithm>
#include <new>

#include "base/StreamUtils.h"
#include "decoding/LzmaResult.h"
#include "decoding/codecs/Lzma2SingleThread.h"
#include "decoding/codecs/LzmaOutputBound.h"

namespace {

constexpr UINT64 kMiB = 1 << 20;
constexpr UINT64 kAllOnes = ~static_cast<UINT64>(0);
// liblzma's decoder state besides the dictionary: the probabilities and the coders around them.
constexpr UINT64 kDecoderStateSize = 64 << 10;
// What one decoding thread may hold besides its blocks: the read buffer while cutting and the
// thread itself.
constexpr UINT64 kThreadExtra = 0x10000;

struct CSdkReadBridge : ILzma2Input {
    explicit CSdkReadBridge(ISequentialReader* stream) : ILzma2Input{&ReadThunk}, reader(stream) {}

    // Read takes a UINT32 count, so a larger request is clipped per call; the stream's HRESULT is
    // kept so that Code can return it when the core reports SZ_ERROR_READ.
    static ESzResult ReadThunk(ILzma2Input* self, void* data, size_t* size)
    {
        CSdkReadBridge& bridge = *static_cast<CSdkReadBridge*>(self);
        UINT32 got = 0;
        bridge.result = bridge.reader->Read(
            data, static_cast<UINT32>(std::min<size_t>(*size, 0x80000000)), &got);
        *size = got;
        bridge.count += got;
        return bridge.result == S_OK ? SZ_OK : ToSdkResult(bridge.result, SZ_ERROR_READ);
    }

    ISequentialReader* reader;
    HRESULT result = S_OK;
    UINT64 count = 0;
};

struct CSdkWriteBridge : ILzma2Output {
    explicit CSdkWriteBridge(ISequentialWriter* stream) : ILzma2Output{&WriteThunk}, writer(stream)
    {
    }

    static size_t WriteThunk(ILzma2Output* self, const void* data, size_t size)
    {
        CSdkWriteBridge& bridge = *static_cast<CSdkWriteBridge*>(self);
        // A null writer counts the bytes as written and drops them.
        if (bridge.writer != nullptr) {
            const HRESULT result = WriteFully(bridge.writer, data, size);
            // Returns 0 bytes and keeps the failure, which Code returns ahead of the core's own
            // code.
            if (result != S_OK) {
                bridge.result = result;
                return 0;
            }
        }
        bridge.count += size;
        return size;
    }

    ISequentialWriter* writer;
    HRESULT result = S_OK;
    UINT64 count = 0;
};

struct CSdkProgressBridge : ILzma2Progress {
    explicit CSdkProgressBridge(ICoderProgress* sink)
        : ILzma2Progress{&ProgressThunk}, progress(sink)
    {
    }

    static ESzResult ProgressThunk(ILzma2Progress* self, uint64_t inSize, uint64_t outSize)
    {
        CSdkProgressBridge& bridge = *static_cast<CSdkProgressBridge*>(self);
        // All-ones is the core's unknown size and reaches the progress as a null pointer.
        bridge.result = bridge.progress->ReportRatio(inSize == kAllOnes ? nullptr : &inSize,
                                                     outSize == kAllOnes ? nullptr : &outSize);
        return ToSdkResult(bridge.result, SZ_ERROR_PROGRESS);
    }

    ICoderProgress* progress;
    HRESULT result = S_OK;
};

}  // namespace

CLzma2StreamDecoder::~CLzma2StreamDecoder()
{
    Lzma2DecMt_Destroy(m_decoder);
}

UINT32 CLzma2StreamDecoder::ChooseThreads(CLzma2DecMtProps* props) const
{
    Lzma2DecMtProps_Init(props);
    props->inBufSize_ST = m_inBufferSize;
    props->outStep_ST = m_outputStep;
    props->numThreads = 1;
    // Without usable properties (0xFF until they are set), with threads switched off, or with no
    // thread count, one thread is offered and the block sizes stay as initialised.
    if (!m_tryThreads || m_threadCount < 1 || m_dictionaryProperty > 40)
        return 1;
    const UINT64 blockSize = Lzma2BlockSize(Lzma2_DictSizeFromProp(m_dictionaryProperty));
    const UINT64 inBlockSize = blockSize + blockSize / 16;
    props->outBlockMax = static_cast<size_t>(blockSize);
    props->inBlockMax = static_cast<size_t>(inBlockSize);
    const UINT64 perThread = props->inBufSize_MT + inBlockSize + blockSize + kThreadExtra;
    // Example: an 8 MiB dictionary gives 32 MiB and 34 MiB blocks, so each thread takes over 66
    // MiB and the default 2 GiB limit affords at most 31 threads; a limit below one thread's share
    // still gives one.
    const UINT64 affordable = std::max<UINT64>(m_memoryLimit / perThread, 1);
    props->numThreads = static_cast<unsigned>(std::min<UINT64>(m_threadCount, affordable));
    return props->numThreads;
}

STDMETHODIMP CLzma2StreamDecoder::Code(ISequentialReader* input, ISequentialWriter* output,
                                       const UINT64* inSize, const UINT64* outSize,
                                       ICoderProgress* progress)
{
    m_inputConsumed = 0;
    // Created on the first call and kept for later streams; only the destructor frees it.
    if (m_decoder == nullptr) {
        m_decoder = Lzma2DecMt_Create();
        if (m_decoder == nullptr)
            return E_OUTOFMEMORY;
    }
    CLzma2DecMtProps props;
    const UINT32 offered = ChooseThreads(&props);
    // Without a packed size the core gets all-ones, its unknown size.
    props.inSizeMax = inSize != nullptr ? *inSize : kAllOnes;

    CSdkReadBridge reader(input);
    CSdkWriteBridge writer(output);
    CSdkProgressBridge progressBridge(progress);
    int threadsUsed = m_tryThreads ? 1 : 0;
    uint64_t consumed = 0;
    int sdkResult = Lzma2DecMt_Decode(m_decoder, m_dictionaryProperty, &props, &writer, outSize,
                                      m_strictFinish ? 1 : 0, &reader, &consumed, &threadsUsed,
                                      progress != nullptr ? &progressBridge : nullptr);
    // Only a decode offered several threads tells anything: one that used none turns threads off
    // for later Code and GetMemoryUse calls.
    if (offered > 1)
        m_tryThreads = threadsUsed != 0;
    m_inputConsumed = consumed;

    // A callback's own failure (progress, then write) outranks the core's code, since the core saw
    // it only as a mapped code or a zero-byte write.
    if (progressBridge.result != S_OK)
        return progressBridge.result;
    if (writer.result != S_OK)
        return writer.result;
    // A read returning S_FALSE reached the core as SZ_ERROR_DATA, not SZ_ERROR_READ, and ends as
    // S_FALSE below.
    if (sdkResult == SZ_ERROR_READ && reader.result != S_OK)
        return reader.result;
    // Under strict finish a clean end still becomes a data error when bytes consumed or written
    // differ from the sizes given, e.g. inSize 1000 with 998 consumed gives S_FALSE.
    if (sdkResult == SZ_OK && m_strictFinish &&
        ((inSize != nullptr && *inSize != m_inputConsumed) ||
         (outSize != nullptr && *outSize != writer.count)))
        sdkResult = SZ_ERROR_DATA;
    return FromSdkResult(sdkResult);
}

STDMETHODIMP CLzma2StreamDecoder::SetDecoderProperties(const BYTE* data, UINT32 size)
{
    if (size != 1 || data[0] > 40)
        return E_NOTIMPL;
    m_dictionaryProperty = data[0];
    return S_OK;
}

STDMETHODIMP CLzma2StreamDecoder::SetStrictFinish(INT32 flag)
{
    m_strictFinish = flag != 0;
    return S_OK;
}

STDMETHODIMP CLzma2StreamDecoder::GetProcessedInputSize(UINT64* value)
{
    *value = m_inputConsumed;
    return S_OK;
}

STDMETHODIMP CLzma2StreamDecoder::SetInputBufferSize(UINT32 /*streamIndex*/, UINT32 size)
{
    m_inBufferSize = size;
    return S_OK;
}

STDMETHODIMP CLzma2StreamDecoder::SetOutputBufferSize(UINT32 /*streamIndex*/, UINT32 size)
{
    m_outputStep = size;
    return S_OK;
}

STDMETHODIMP CLzma2StreamDecoder::SetThreadCount(UINT32 count)
{
    m_threadCount = count;
    return S_OK;
}

STDMETHODIMP CLzma2StreamDecoder::SetMemoryLimit(UINT64 bytes)
{
    m_memoryLimit = bytes;
    return S_OK;
}

STDMETHODIMP CLzma2StreamDecoder::GetMemoryUse(const UINT64* const* inSizes, UINT32 inputCount,
                                               const UINT64* outSize, UINT64* bytes)
{
    *bytes = 0;
    if (m_dictionaryProperty > 40)
        return E_INVALIDARG;
    CLzma2DecMtProps props;
    const UINT32 threads = ChooseThreads(&props);
    const UINT64* inSize = inputCount != 0 ? inSizes[0] : nullptr;
    const UINT64 dictionary = Lzma2DecoderDictSize(Lzma2_DictSizeFromProp(m_dictionaryProperty),
                                                   outSize, inSize != nullptr ? *inSize : kAllOnes);
    const UINT64 oneThread = dictionary + props.inBufSize_ST + props.outStep_ST + kDecoderStateSize;
    const UINT64 perThread = props.inBufSize_MT + props.inBlockMax + props.outBlockMax +
                             kThreadExtra;
    *bytes = threads > 1 ? std::max(oneThread, threads * perThread) : oneThread;
    return S_OK;
}

STDMETHODIMP CLzma2StreamDecoder::GetOutputBound(const UINT64* const* inSizes, UINT32 inputCount,
                                                 UINT64* bound)
{
    *bound = inputCount != 0 && inSizes[0] != nullptr ? MaxLzmaOutput(*inSizes[0]) : UINT64_MAX;
    return S_OK;
}

UINT64 Lzma2BlockSize(UINT64 dictionarySize)
{
    // Examples: 100 KiB gives 1 MiB; 8 MiB gives 32 MiB; 100 MiB is capped at 256 MiB; 300 MiB
    // stays 300 MiB through the next line; 3,000,000 bytes gives 12,000,000, rounded up to 12 MiB.
    UINT64 blockSize = std::min(std::max(dictionarySize * 4, kMiB), 256 * kMiB);
    blockSize = std::max(blockSize, dictionarySize);
    return (blockSize + kMiB - 1) / kMiB * kMiB;
}

UINT64 Lzma2ThreadMemory(UINT64 dictionarySize)
{
    CLzma2DecMtProps props;
    Lzma2DecMtProps_Init(&props);
    const UINT64 blockSize = Lzma2BlockSize(dictionarySize);
    // The same per-thread sum as ChooseThreads, with the core's default multithread read buffer.
    return props.inBufSize_MT + blockSize + blockSize / 16 + blockSize + kThreadExtra;
}

IUnknown* CreateLzma2Decoder()
{
    // The cast names the IStreamCoder base as the returned IUnknown; a failed allocation gives
    // null.
    return static_cast<IStreamCoder*>(new (std::nothrow) CLzma2StreamDecoder());
}
