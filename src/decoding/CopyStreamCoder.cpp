/*
 * Copies bytes from a reader to a writer through a reusable buffer, counting them in m_copied,
 * which GetProcessedInputSize reports. It can also be used as a reader: after AttachInput, each
 * Read passes through to the attached stream and adds to the same count. Memory use is the buffer
 * size, and the output bound is the input size when known.
 */
#include "decoding/CopyStreamCoder.h"

#include <new>

STDMETHODIMP CCopyStreamCoder::Code(ISequentialReader* input, ISequentialWriter* output,
                                    const UINT64* /*inSize*/, const UINT64* outSize,
                                    ICoderProgress* progress)
{
    if (!m_buffer.Ensure(m_bufferSize))
        return E_OUTOFMEMORY;
    m_copied = 0;
    for (;;) {
        UINT32 size = m_bufferSize;
        if (outSize != nullptr) {
            // The known output size caps each read. Example: with an output size of 10 and 8
            // already copied, at most 2 bytes are requested, and the next pass returns S_OK.
            const UINT64 left = *outSize - m_copied;
            if (left == 0)
                return S_OK;
            if (left < size)
                size = static_cast<UINT32>(left);
        }
        UINT32 got = 0;
        const HRESULT readResult = input->Read(m_buffer.Data(), size, &got);
        // A read that yields nothing ends the copy with the reader's own result, success or
        // failure.
        if (got == 0)
            return readResult;
        // Without a writer, the bytes are only counted.
        if (output == nullptr) {
            m_copied += got;
        } else {
            for (UINT32 done = 0; done < got;) {
                UINT32 accepted = 0;
                const HRESULT writeResult = output->Write(m_buffer.Data() + done, got - done,
                                                          &accepted);
                done += accepted;
                m_copied += accepted;
                RETURN_IF_NOT_OK(writeResult);
                // A writer that accepts nothing without an error would otherwise repeat this loop
                // forever.
                if (accepted == 0)
                    return E_FAIL;
            }
        }
        // A read error is checked only after writing, so the bytes it still delivered reach the
        // output.
        RETURN_IF_NOT_OK(readResult);
        if (progress != nullptr)
            RETURN_IF_NOT_OK(progress->ReportRatio(&m_copied, &m_copied));
    }
}

STDMETHODIMP CCopyStreamCoder::AttachInput(ISequentialReader* stream)
{
    m_input = stream;
    m_copied = 0;
    return S_OK;
}

STDMETHODIMP CCopyStreamCoder::DetachInput()
{
    m_input.Release();
    return S_OK;
}

STDMETHODIMP CCopyStreamCoder::Read(void* data, UINT32 size, UINT32* processed)
{
    if (processed != nullptr)
        *processed = 0;
    if (!m_input)
        return E_FAIL;
    UINT32 got = 0;
    const HRESULT result = m_input->Read(data, size, &got);
    m_copied += got;
    if (processed != nullptr)
        *processed = got;
    return result;
}

STDMETHODIMP CCopyStreamCoder::SetStrictFinish(INT32 /*flag*/)
{
    return S_OK;
}

STDMETHODIMP CCopyStreamCoder::GetProcessedInputSize(UINT64* value)
{
    *value = m_copied;
    return S_OK;
}

STDMETHODIMP CCopyStreamCoder::GetMemoryUse(const UINT64* const* /*inSizes*/, UINT32 /*inputCount*/,
                                            const UINT64* /*outSize*/, UINT64* bytes)
{
    *bytes = m_bufferSize;
    return S_OK;
}

STDMETHODIMP CCopyStreamCoder::GetOutputBound(const UINT64* const* inSizes, UINT32 inputCount,
                                              UINT64* bound)
{
    *bound = inputCount != 0 && inSizes[0] != nullptr ? *inSizes[0] : UINT64_MAX;
    return S_OK;
}

IUnknown* CreateCopyCoder()
{
    return static_cast<IStreamCoder*>(new (std::nothrow) CCopyStreamCoder());
}
