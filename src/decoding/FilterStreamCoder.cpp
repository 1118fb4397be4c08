/*
 * Wraps an in-place buffer filter so that it can run as one Code call, be pulled by Read, or be
 * pushed into by Write and FinishWriting; all three convert in one page-allocated buffer sized by
 * Prepare. The filter's Process reports how many leading bytes it converted. A result of 0 means
 * it converts none of them, and they pass on unchanged. A count past the bytes given asks for a
 * longer unit, and only the data's end may leave such a unit short. Unconverted bytes move to the
 * buffer's front and are topped up by the next read or write. Pulled and pushed use share m_fill,
 * m_convertedStart and m_convertedCount, and SetOutputSize or ResetForEncoding must come first;
 * Code prepares on its own.
 */
#include "decoding/FilterStreamCoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/StreamUtils.h"

namespace {

// Working buffer sizes are whole multiples of this and never below it.
constexpr UINT32 kBufferGranularity = 4096;

}  // namespace

CFilterStreamCoder::CFilterStreamCoder(IBufferFilter* filter, bool encode)
    : m_encode(encode), m_filter(filter)
{
}

STDMETHODIMP CFilterStreamCoder::QueryInterface(REFIID iid, void** out)
{
    // Any other interface, or a null out pointer, goes to the usual table. IDecoderProperties is
    // answered only when the wrapped filter has it, asked once and kept in m_filterProps.
    if (out == nullptr || !SameInterfaceId(iid, IDecoderProperties::kId))
        return QueryOwnInterface(iid, out);
    *out = nullptr;
    if (!m_filterProps) {
        const HRESULT result = m_filter.QueryInterface(m_filterProps);
        if (result != S_OK)
            return result;
    }
    *out = static_cast<IDecoderProperties*>(this);
    // The interface handed out is the adapter's own, so the reference is on the adapter and
    // SetDecoderProperties forwards to the filter's.
    AddRef();
    return S_OK;
}

STDMETHODIMP CFilterStreamCoder::SetDecoderProperties(const BYTE* data, UINT32 size)
{
    if (!m_filterProps)
        RETURN_IF_NOT_OK(m_filter.QueryInterface(m_filterProps));
    return m_filterProps->SetDecoderProperties(data, size);
}

HRESULT CFilterStreamCoder::Prepare()
{
    RETURN_IF_NOT_OK(m_filter->Reset());
    // Example: an input size of 1 MiB and an output size of 10000 give 8192; anything under 4096
    // gives 4096.
    const UINT32 smaller = std::min(m_inBufferSize, m_outBufferSize);
    const UINT32 size = std::max(smaller / kBufferGranularity * kBufferGranularity,
                                 kBufferGranularity);
    if (!m_buffer.Ensure(size)) {
        m_bufferSize = 0;
        return E_OUTOFMEMORY;
    }
    m_bufferSize = size;
    return S_OK;
}

HRESULT CFilterStreamCoder::ConvertShortTail(UINT32 fill, UINT32 needed, UINT32* converted)
{
    // A unit longer than the whole buffer can never be gathered.
    if (needed > m_bufferSize)
        return E_FAIL;
    // When decoding, a short last unit is a data error, reported as S_FALSE.
    if (!m_encode)
        return S_FALSE;
    // An encoder may close a short last unit with zeros, which a decoder then drops by size.
    std::memset(m_buffer.Data() + fill, 0, needed - fill);
    // The padded unit must convert completely, otherwise the result is E_FAIL.
    if (m_filter->Process(m_buffer.Data(), needed) != needed)
        return E_FAIL;
    *converted = needed;
    return S_OK;
}

HRESULT CFilterStreamCoder::ConvertBuffered()
{
    // A result of 0 means the filter converts none of these bytes, so all of them pass on
    // unchanged.
    UINT32 converted = m_filter->Process(m_buffer.Data(), m_fill);
    if (converted == 0) {
        converted = m_fill;
    } else if (converted > m_fill) {
        RETURN_IF_NOT_OK(ConvertShortTail(m_fill, converted, &converted));
        // When encoding, the zero padding becomes part of the buffered data, so m_fill grows to
        // the padded unit.
        m_fill = converted;
    }
    m_convertedCount = converted;
    return S_OK;
}

STDMETHODIMP CFilterStreamCoder::Code(ISequentialReader* input, ISequentialWriter* output,
                                      const UINT64* /*inSize*/, const UINT64* outSize,
                                      ICoderProgress* progress)
{
    RETURN_IF_NOT_OK(Prepare());
    BYTE* const buffer = m_buffer.Data();
    UINT64 written = 0;
    bool inputEnded = false;
    UINT32 start = 0;  // unconverted bytes carried over at the buffer's start
    for (;;) {
        // The requested output size may be reached before the input ends; the rest of the input is
        // then left unread.
        if (outSize != nullptr && written >= *outSize)
            return S_OK;
        UINT32 end = start;
        if (!inputEnded) {
            UINT64 count = m_bufferSize - start;
            RETURN_IF_NOT_OK(ReadFully(input, buffer + start, &count));
            end = start + static_cast<UINT32>(count);
            // A short read means the input ended. After that no more reads are made, and the loop
            // only drains the carried bytes.
            inputEnded = end != m_bufferSize;
        }
        // Nothing was read and nothing carried over, so the data ended on a unit boundary.
        if (end == 0)
            return S_OK;
        UINT32 converted = m_filter->Process(buffer, end);
        // The filter needs a longer unit. With the buffer full and more input to come, it cannot
        // be gathered (E_FAIL); at the input's end it is a short tail.
        if (converted > end) {
            if (!inputEnded)
                return E_FAIL;
            RETURN_IF_NOT_OK(ConvertShortTail(end, converted, &converted));
            end = converted;
        }
        // A count of 0 means the bytes pass on as they are, at the end of the data.
        UINT64 toWrite = converted != 0 ? converted : end;
        if (outSize != nullptr)
            toWrite = std::min(toWrite, *outSize - written);
        RETURN_IF_NOT_OK(WriteFully(output, buffer, toWrite));
        written += toWrite;
        // The converter could not convert the last few bytes, which were just passed on as
        // they are: that only happens at the end of the data.
        if (converted == 0)
            return S_OK;
        // Filters keep byte for byte, so the same count serves as both input and output progress.
        if (progress != nullptr)
            RETURN_IF_NOT_OK(progress->ReportRatio(&written, &written));
        // Example: with 8192 bytes in the buffer and 8190 converted, 2 bytes move to the front and
        // the next read asks for 8190 more.
        start = end - converted;
        std::memmove(buffer, buffer + converted, start);
    }
}

STDMETHODIMP CFilterStreamCoder::SetOutputSize(const UINT64* outSize)
{
    // Drops any buffered bytes of an earlier pulled or pushed run; Prepare then resets the filter.
    m_fill = 0;
    m_convertedStart = 0;
    m_convertedCount = 0;
    m_outSizeKnown = outSize != nullptr;
    m_outSize = outSize != nullptr ? *outSize : 0;
    m_delivered = 0;
    return Prepare();
}

STDMETHODIMP CFilterStreamCoder::ResetForEncoding()
{
    return SetOutputSize(nullptr);
}

STDMETHODIMP CFilterStreamCoder::AttachInput(ISequentialReader* stream)
{
    m_input = stream;
    return S_OK;
}

STDMETHODIMP CFilterStreamCoder::DetachInput()
{
    m_input.Release();
    return S_OK;
}

STDMETHODIMP CFilterStreamCoder::Read(void* data, UINT32 size, UINT32* processed)
{
    if (processed != nullptr)
        *processed = 0;
    if (size == 0)
        return S_OK;
    // Once the output size is reached, Read gives 0 bytes with S_OK, as at the end of the data.
    if (m_outSizeKnown && m_delivered >= m_outSize)
        return S_OK;
    BYTE* const buffer = m_buffer.Data();
    // Refills only when nothing converted is pending, so converted bytes are handed out before the
    // next read.
    while (m_convertedCount == 0) {
        if (!m_input || buffer == nullptr)
            return E_FAIL;
        // Bytes before m_convertedStart were already handed out; the unconverted rest moves to the
        // front, and the read fills behind it.
        m_fill -= m_convertedStart;
        std::memmove(buffer, buffer + m_convertedStart, m_fill);
        m_convertedStart = 0;
        UINT64 count = m_bufferSize - m_fill;
        const HRESULT readResult = ReadFully(m_input, buffer + m_fill, &count);
        // Counted before the read result is checked, so bytes that came with a failure stay in the
        // buffer.
        m_fill += static_cast<UINT32>(count);
        RETURN_IF_NOT_OK(readResult);
        // No carried bytes and nothing read means the end of the data.
        if (m_fill == 0)
            return S_OK;
        RETURN_IF_NOT_OK(ConvertBuffered());
    }
    // Bounded by the caller's size, the pending converted bytes and what the output size leaves.
    UINT32 count = std::min(size, m_convertedCount);
    if (m_outSizeKnown)
        count = static_cast<UINT32>(std::min<UINT64>(count, m_outSize - m_delivered));
    std::memcpy(data, buffer + m_convertedStart, count);
    m_convertedStart += count;
    m_convertedCount -= count;
    m_delivered += count;
    if (processed != nullptr)
        *processed = count;
    return S_OK;
}

STDMETHODIMP CFilterStreamCoder::AttachOutput(ISequentialWriter* stream)
{
    m_output = stream;
    return S_OK;
}

STDMETHODIMP CFilterStreamCoder::DetachOutput()
{
    m_output.Release();
    return S_OK;
}

HRESULT CFilterStreamCoder::Flush()
{
    BYTE* const buffer = m_buffer.Data();
    // Writes the pending converted bytes, taking partial acceptances in turns.
    while (m_convertedCount != 0) {
        if (!m_output)
            return E_FAIL;
        UINT32 size = m_convertedCount;
        if (m_outSizeKnown) {
            const UINT64 left = m_outSize - m_delivered;
            // Converted bytes beyond the output size are never passed on; the caller learns of the
            // limit through RESULT_WRITE_STOPPED.
            if (left == 0)
                return RESULT_WRITE_STOPPED;
            size = static_cast<UINT32>(std::min<UINT64>(size, left));
        }
        UINT32 accepted = 0;
        const HRESULT result = m_output->Write(buffer + m_convertedStart, size, &accepted);
        // A writer that takes nothing ends the call with its own failure, or with E_FAIL if it
        // returned S_OK.
        if (accepted == 0)
            return result != S_OK ? result : E_FAIL;
        // Accepted bytes are counted before the result is checked, so bytes taken by a failing
        // write still count as handed out.
        m_convertedStart += accepted;
        m_convertedCount -= accepted;
        m_delivered += accepted;
        RETURN_IF_NOT_OK(result);
    }
    // Everything converted is out, so the unconverted leftovers move to the buffer's front for the
    // next Write to complete.
    m_fill -= m_convertedStart;
    std::memmove(buffer, buffer + m_convertedStart, m_fill);
    m_convertedStart = 0;
    return S_OK;
}

STDMETHODIMP CFilterStreamCoder::Write(const void* data, UINT32 size, UINT32* processed)
{
    if (processed != nullptr)
        *processed = 0;
    if (size == 0)
        return S_OK;
    if (m_buffer.Data() == nullptr)
        return E_FAIL;
    const BYTE* source = static_cast<const BYTE*>(data);
    while (size != 0) {
        // Pending converted bytes go out first, which makes room in the buffer.
        RETURN_IF_NOT_OK(Flush());
        const UINT32 count = std::min(size, m_bufferSize - m_fill);
        std::memcpy(m_buffer.Data() + m_fill, source, count);
        m_fill += count;
        source += count;
        size -= count;
        if (processed != nullptr)
            *processed += count;
        // Converts only full buffers; a partly filled buffer waits for more input or for
        // FinishWriting.
        if (m_fill == m_bufferSize) {
            m_convertedCount = m_filter->Process(m_buffer.Data(), m_fill);
            // When the filter converts nothing of a full buffer, the call ends with *processed
            // telling how much of the data was taken.
            if (m_convertedCount == 0)
                return S_OK;
            // A unit larger than the buffer cannot be completed by more writes.
            if (m_convertedCount > m_fill)
                return E_FAIL;
        }
    }
    return S_OK;
}

STDMETHODIMP CFilterStreamCoder::FinishWriting()
{
    if (m_buffer.Data() == nullptr)
        return E_FAIL;
    for (;;) {
        RETURN_IF_NOT_OK(Flush());
        // Everything is converted and delivered with nothing left over, so the next writer is
        // finished when it has IWriterFinish.
        if (m_fill == 0) {
            CComPtr<IWriterFinish> finish;
            if (m_output.QueryInterface(finish) != S_OK)
                return S_OK;
            return finish->FinishWriting();
        }
        // The leftover bytes are the data's last: they are converted, padded when encoding, or
        // passed on unchanged, and the loop then flushes them.
        RETURN_IF_NOT_OK(ConvertBuffered());
    }
}

STDMETHODIMP CFilterStreamCoder::SetInputBufferSize(UINT32 /*streamIndex*/, UINT32 size)
{
    m_inBufferSize = size;
    return S_OK;
}

STDMETHODIMP CFilterStreamCoder::SetOutputBufferSize(UINT32 /*streamIndex*/, UINT32 size)
{
    m_outBufferSize = size;
    return S_OK;
}

// Reports the larger configured size, not the working buffer that Prepare sizes from the smaller
// one.
STDMETHODIMP CFilterStreamCoder::GetMemoryUse(const UINT64* const* /*inSizes*/,
                                              UINT32 /*inputCount*/, const UINT64* /*outSize*/,
                                              UINT64* bytes)
{
    *bytes = std::max(m_inBufferSize, m_outBufferSize);
    return S_OK;
}

// With no inputs or no first input size, there is no bound, so the result is UINT64_MAX.
STDMETHODIMP CFilterStreamCoder::GetOutputBound(const UINT64* const* inSizes, UINT32 inputCount,
                                                UINT64* bound)
{
    *bound = inputCount != 0 && inSizes[0] != nullptr ? *inSizes[0] : UINT64_MAX;
    return S_OK;
}

IStreamCoder* CreateFilterStreamCoder(IBufferFilter* filter)
{
    // Only decoding adapters are made here, so a short last unit is an error rather than padded.
    return new (std::nothrow) CFilterStreamCoder(filter, /*encode=*/false);
}
