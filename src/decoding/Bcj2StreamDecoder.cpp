/*
 * Runs the BCJ2 decoder core (m_decoder) in two modes that share one set of buffers and stream
 * state. Code loops until the core stops, and its state then names either an input to refill
 * through FillInput or the output, which WriteOutput flushes before a new limit is set. In pulled
 * mode SetOutputSize allocates and resets, and each Read points the core at the caller's buffer
 * and refills from the attached readers. CALL and JUMP reach the core only in whole 4-byte units,
 * and any tail is kept in m_carried.
 */
#include "decoding/Bcj2StreamDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/StreamUtils.h"

namespace {

// Progress is reported once output has grown by this much (4 MiB) since the last report.
constexpr UINT64 kProgressStep = 0x400000;

inline bool IsTargetStream(UINT32 index)
{
    return index == BCJ2_STREAM_CALL || index == BCJ2_STREAM_JUMP;
}

}  // namespace

HRESULT CBcj2StreamDecoder::EnsureBuffers(UINT32 count)
{
    // Code asks for all five buffers and SetOutputSize only for the four inputs; a wanted size of
    // 0 still gets at least 1 byte.
    for (UINT32 i = 0; i < count; ++i) {
        if (!m_buffers[i].Ensure(std::max<UINT32>(m_wantedSizes[i], 1)))
            return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CBcj2StreamDecoder::ResetStreamState()
{
    // Each input starts as an empty window at the front of its buffer; this must follow
    // EnsureBuffers, whose buffers these pointers refer to.
    for (UINT32 i = 0; i < BCJ2_NUM_STREAMS; ++i) {
        m_decoder.bufs[i] = m_buffers[i].Data();
        m_decoder.lims[i] = m_buffers[i].Data();
        m_carried[i] = 0;
        m_inputRead[i] = 0;
        m_readResults[i] = S_OK;
    }
    Bcj2Dec_Init(&m_decoder);
}

HRESULT CBcj2StreamDecoder::FillInput(UINT32 index, ISequentialReader* reader, bool* ended)
{
    *ended = false;
    BYTE* const buffer = m_buffers[index].Data();
    const size_t capacity = m_buffers[index].Size();
    // The carried tail lies right after lims, which an earlier fill set short of it, so one move
    // brings the unconsumed window and the tail to the front. Example: 3 bytes left and 2 carried
    // give fill 5.
    size_t fill = static_cast<size_t>(m_decoder.lims[index] - m_decoder.bufs[index]) +
                  m_carried[index];
    std::memmove(buffer, m_decoder.bufs[index], fill);
    m_decoder.bufs[index] = buffer;
    m_decoder.lims[index] = buffer;
    // Until the fill succeeds, every byte in the buffer counts as not yet consumed.
    m_carried[index] = static_cast<UINT32>(fill);
    // A failure from an earlier read is returned again without calling the reader.
    if (m_readResults[index] != S_OK)
        return m_readResults[index];
    if (reader == nullptr)
        return E_FAIL;
    for (;;) {
        UINT32 got = 0;
        const HRESULT result = reader->Read(buffer + fill, static_cast<UINT32>(capacity - fill),
                                            &got);
        m_readResults[index] = result;
        m_inputRead[index] += got;
        fill += got;
        // A target is only usable whole; keep reading until one is complete or the stream ends.
        if (!IsTargetStream(index) || result != S_OK || got == 0 || fill >= 4)
            break;
    }
    m_carried[index] = 0;
    // Nothing at all: the input has ended, cleanly or after a failed read; callers tell which from
    // m_readResults.
    if (fill == 0) {
        *ended = true;
        return S_OK;
    }
    // Example: fill 10 gives 2 carried and a window of 8; fill 3 at the end of the input gives
    // S_FALSE with the 3 bytes carried.
    if (IsTargetStream(index)) {
        m_carried[index] = static_cast<UINT32>(fill % 4);
        if (fill < 4)
            return m_readResults[index] != S_OK ? m_readResults[index] : S_FALSE;
        fill -= m_carried[index];
    }
    m_decoder.lims[index] = buffer + fill;
    return S_OK;
}

UINT64 CBcj2StreamDecoder::ConsumedBytes(UINT32 index) const
{
    // Example: 10 read, 3 left in the window and 2 carried give 5.
    return m_inputRead[index] - static_cast<UINT64>(m_decoder.lims[index] - m_decoder.bufs[index]) -
           m_carried[index];
}

bool CBcj2StreamDecoder::IsCleanEnd() const
{
    return m_decoder.code == 0 && Bcj2Dec_IsMaybeFinished(m_decoder.state);
}

HRESULT CBcj2StreamDecoder::WriteOutput(ISequentialWriter* output, UINT64* written)
{
    BYTE* const start = m_buffers[kOutput].Data();
    const size_t count = static_cast<size_t>(m_decoder.dest - start);
    m_decoder.dest = start;
    *written += count;
    return WriteFully(output, start, count);
}

STDMETHODIMP CBcj2StreamDecoder::Code(ISequentialReader* const* inputs,
                                      const UINT64* const* inSizes, UINT32 inputCount,
                                      ISequentialWriter* const* outputs,
                                      const UINT64* const* outSizes, UINT32 outputCount,
                                      ICoderProgress* progress)
{
    if (inputCount != BCJ2_NUM_STREAMS || outputCount != 1)
        return E_INVALIDARG;
    RETURN_IF_NOT_OK(EnsureBuffers(BCJ2_NUM_STREAMS + 1));
    ResetStreamState();
    BYTE* const outStart = m_buffers[kOutput].Data();
    // With destLim equal to dest the core has no output room until the loop's output branch sets a
    // limit.
    m_decoder.dest = outStart;
    m_decoder.destLim = outStart;
    const UINT64* outSize = outSizes != nullptr ? outSizes[0] : nullptr;

    UINT64 written = 0;
    UINT64 lastReported = 0;
    HRESULT remembered = S_OK;
    bool corrupt = Bcj2Dec_Decode(&m_decoder) != SZ_OK;
    while (!corrupt) {
        // A state below BCJ2_NUM_STREAMS names the input the core needs next; any other state
        // means it needs output room.
        if (m_decoder.state < BCJ2_NUM_STREAMS) {
            const UINT32 index = m_decoder.state;
            bool ended = false;
            const HRESULT fillResult = FillInput(index, inputs[index], &ended);
            // A failed fill ends the loop, while a read that failed but still delivered bytes is
            // only remembered and decoding goes on.
            if (fillResult != S_OK) {
                remembered = fillResult;
                break;
            }
            if (m_readResults[index] != S_OK)
                remembered = m_readResults[index];
            if (ended)
                break;
        } else {
            RETURN_IF_NOT_OK(WriteOutput(outputs[0], &written));
            // Example: an output size of 100 with 100 written gives limit 0 and ends the loop.
            UINT64 limit = m_buffers[kOutput].Size();
            if (outSize != nullptr)
                limit = std::min(limit, *outSize - written);
            m_decoder.destLim = outStart + limit;
            if (limit == 0)
                break;
        }
        if (progress != nullptr) {
            // The input side of the ratio is the output so far plus the RC bytes consumed.
            UINT64 produced = written + static_cast<UINT64>(m_decoder.dest - outStart);
            if (produced - lastReported >= kProgressStep) {
                UINT64 consumed = produced + ConsumedBytes(BCJ2_STREAM_RC);
                RETURN_IF_NOT_OK(progress->ReportRatio(&consumed, &produced));
                lastReported = produced;
            }
        }
        corrupt = Bcj2Dec_Decode(&m_decoder) != SZ_OK;
    }

    RETURN_IF_NOT_OK(WriteOutput(outputs[0], &written));
    // Corrupt data outranks a remembered read failure, which in turn outranks the strict checks.
    if (corrupt)
        return S_FALSE;
    RETURN_IF_NOT_OK(remembered);
    if (m_strictFinish) {
        if (!IsCleanEnd())
            return S_FALSE;
        for (UINT32 i = 0; i < BCJ2_NUM_STREAMS; ++i) {
            if (inSizes != nullptr && inSizes[i] != nullptr && ConsumedBytes(i) != *inSizes[i])
                return S_FALSE;
        }
    }
    return S_OK;
}

STDMETHODIMP CBcj2StreamDecoder::SetStrictFinish(INT32 flag)
{
    m_strictFinish = flag != 0;
    return S_OK;
}

STDMETHODIMP CBcj2StreamDecoder::GetProcessedInputSizeAt(UINT32 streamIndex, UINT64* value)
{
    if (streamIndex >= BCJ2_NUM_STREAMS)
        return E_INVALIDARG;
    *value = ConsumedBytes(streamIndex);
    return S_OK;
}

STDMETHODIMP CBcj2StreamDecoder::AttachInputAt(UINT32 streamIndex, ISequentialReader* stream)
{
    if (streamIndex >= BCJ2_NUM_STREAMS)
        return E_INVALIDARG;
    m_attached[streamIndex] = stream;
    return S_OK;
}

STDMETHODIMP CBcj2StreamDecoder::DetachInputAt(UINT32 streamIndex)
{
    if (streamIndex >= BCJ2_NUM_STREAMS)
        return E_INVALIDARG;
    m_attached[streamIndex].Release();
    return S_OK;
}

STDMETHODIMP CBcj2StreamDecoder::SetOutputSize(const UINT64* outSize)
{
    // Only the four input buffers, since Read decodes into the caller's buffer; a failed
    // allocation leaves m_pulledReady false and Read answers E_FAIL.
    m_outSizeKnown = outSize != nullptr;
    m_outSize = outSize != nullptr ? *outSize : 0;
    m_outDelivered = 0;
    const HRESULT result = EnsureBuffers(BCJ2_NUM_STREAMS);
    m_pulledReady = result == S_OK;
    ResetStreamState();
    m_decoder.dest = nullptr;
    m_decoder.destLim = nullptr;
    return result;
}

STDMETHODIMP CBcj2StreamDecoder::Read(void* data, UINT32 size, UINT32* processed)
{
    UINT32 delivered = 0;
    if (processed != nullptr)
        *processed = 0;
    if (size == 0)
        return S_OK;
    if (!m_pulledReady)
        return E_FAIL;
    // Example: size 100 with 8 of 10 delivered becomes 2.
    if (m_outSizeKnown)
        size = static_cast<UINT32>(std::min<UINT64>(size, m_outSize - m_outDelivered));

    BYTE* out = static_cast<BYTE*>(data);
    m_decoder.dest = out;
    m_decoder.destLim = out + size;
    HRESULT result = S_OK;
    if (Bcj2Dec_Decode(&m_decoder) != SZ_OK)
        return S_FALSE;
    for (;;) {
        // Moving `out` along makes each pass count only its own bytes; *processed is updated every
        // pass so that early returns report what was delivered.
        const UINT32 produced = static_cast<UINT32>(m_decoder.dest - out);
        out += produced;
        delivered += produced;
        m_outDelivered += produced;
        if (processed != nullptr)
            *processed = delivered;
        if (m_decoder.state >= BCJ2_NUM_STREAMS)
            break;
        const UINT32 index = m_decoder.state;
        // A stored read failure of the needed input is returned even after bytes were delivered in
        // this call.
        if (m_readResults[index] != S_OK)
            return m_readResults[index];
        bool ended = false;
        const HRESULT fillResult = FillInput(index, m_attached[index], &ended);
        // A target stream cut inside a unit: what came before it is still good data.
        if (fillResult != S_OK)
            return delivered != 0 ? S_OK : fillResult;
        // After bytes were delivered this call answers S_OK; otherwise it passes on the stored
        // read result.
        if (ended) {
            if (delivered == 0)
                result = m_readResults[index];
            break;
        }
        if (Bcj2Dec_Decode(&m_decoder) != SZ_OK)
            return S_FALSE;
    }
    if (m_strictFinish && m_outSizeKnown && m_outDelivered == m_outSize && !IsCleanEnd())
        return S_FALSE;
    return result;
}

STDMETHODIMP CBcj2StreamDecoder::SetInputBufferSize(UINT32 streamIndex, UINT32 size)
{
    // Used at the next EnsureBuffers, in Code or SetOutputSize.
    if (streamIndex < BCJ2_NUM_STREAMS)
        m_wantedSizes[streamIndex] = size;
    return S_OK;
}

STDMETHODIMP CBcj2StreamDecoder::SetOutputBufferSize(UINT32 /*streamIndex*/, UINT32 size)
{
    m_wantedSizes[kOutput] = size;
    return S_OK;
}

STDMETHODIMP CBcj2StreamDecoder::GetMemoryUse(const UINT64* const* /*inSizes*/,
                                              UINT32 /*inputCount*/, const UINT64* /*outSize*/,
                                              UINT64* bytes)
{
    *bytes = 0;
    for (UINT32 size : m_wantedSizes)
        *bytes += std::max<UINT32>(size, 1);
    return S_OK;
}

STDMETHODIMP CBcj2StreamDecoder::GetOutputBound(const UINT64* const* inSizes, UINT32 inputCount,
                                                UINT64* bound)
{
    *bound = UINT64_MAX;
    if (inputCount < BCJ2_NUM_STREAMS)
        return S_OK;
    UINT64 sum = 0;
    // RC, the last input, adds nothing. Example: 100, 8 and 4 give 112; an unknown size or a sum
    // past UINT64_MAX leaves all ones.
    for (UINT32 i = 0; i < BCJ2_NUM_STREAMS - 1; ++i) {
        if (inSizes[i] == nullptr || *inSizes[i] > UINT64_MAX - sum)
            return S_OK;
        sum += *inSizes[i];
    }
    *bound = sum;
    return S_OK;
}

IUnknown* CreateBcj2Decoder()
{
    // The cast picks the IMultiStreamCoder base as the IUnknown returned; a null from nothrow new
    // stays null.
    return static_cast<IMultiStreamCoder*>(new (std::nothrow) CBcj2StreamDecoder());
}
