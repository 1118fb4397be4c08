/*
 * Caps reads from a wrapped stream at a fixed byte count, counting what it passes on and noting a
 * zero-byte read before the cap.
 */
#include "decoding/LimitedReader.h"

CLimitedReader::CLimitedReader(ISequentialReader* stream, UINT64 limit)
    : m_stream(stream), m_limit(limit)
{
}

STDMETHODIMP CLimitedReader::Read(void* data, UINT32 size, UINT32* processed)
{
    if (processed != nullptr)
        *processed = 0;
    // Limit 10 with 7 delivered: a request of 100 becomes 3.
    if (size > m_limit - m_delivered)
        size = static_cast<UINT32>(m_limit - m_delivered);
    if (size == 0)
        return S_OK;
    UINT32 count = 0;
    const HRESULT result = m_stream->Read(data, size, &count);
    m_delivered += count;
    if (count == 0)
        m_endedEarly = true;
    if (processed != nullptr)
        *processed = count;
    return result;
}
