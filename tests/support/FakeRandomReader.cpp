/*
 * Serves reads and seeks over an in-memory copy, moving a single position that both share.
 */
#include "support/FakeRandomReader.h"

#include <cstring>

STDMETHODIMP CFakeRandomReader::Read(void* data, UINT32 size, UINT32* processed)
{
    // The size is recorded even for reads that fail.
    m_readSizes.push_back(size);
    if (processed)
        *processed = 0;
    if (m_position >= m_failOffset)
        return m_failResult;
    uint64_t count = size;
    // A position past the end, reached by seeking, leaves nothing to read rather than
    // underflowing.
    const uint64_t available = m_position < m_data.size() ? m_data.size() - m_position : 0;
    if (count > available)
        count = available;
    // E.g. 10 bytes at position 8: a request of 5 delivers 2. A read also stops at the fail
    // offset, so the next read there fails.
    if (count > m_failOffset - m_position)
        count = m_failOffset - m_position;
    if (count != 0)
        std::memcpy(data, m_data.data() + m_position, static_cast<size_t>(count));
    m_position += count;
    m_bytesRead += count;
    if (processed)
        *processed = static_cast<UINT32>(count);
    return S_OK;
}

STDMETHODIMP CFakeRandomReader::Seek(INT64 offset, UINT32 origin, UINT64* newPosition)
{
    if (m_seekResult != S_OK)
        return m_seekResult;
    const uint64_t length = m_reportedLength != UINT64_MAX ? m_reportedLength : m_data.size();
    INT64 base = 0;
    switch (origin) {
    case 0:
        base = 0;
        break;
    case 1:
        base = static_cast<INT64>(m_position);
        break;
    case 2:
        base = static_cast<INT64>(length);
        break;
    default:
        return STG_E_INVALIDFUNCTION;
    }
    // Only a position before 0 is refused; seeking past the end is allowed.
    if (offset < 0 && -offset > base)
        return HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK);
    m_position = static_cast<uint64_t>(base + offset);
    if (newPosition)
        *newPosition = m_position;
    return S_OK;
}
