/*
 * Keeps its own position and reads through the positional CFileHandle::ReadAt, so the shared
 * handle's file pointer is never relied on. Seek only recomputes that position and asks for the
 * size only for FILE_END.
 */
#include "platform/HandleReader.h"

STDMETHODIMP CHandleReader::Read(void* data, UINT32 size, UINT32* processed)
{
    UINT32 count = 0;
    const bool ok = m_file.ReadAt(m_position, data, size, count);
    m_position += count;
    if (processed)
        *processed = count;
    return ok ? S_OK : ResultFromLastError();
}

STDMETHODIMP CHandleReader::Seek(INT64 offset, UINT32 origin, UINT64* newPosition)
{
    UINT64 base = 0;
    switch (origin) {
    case FILE_BEGIN:
        break;
    case FILE_CURRENT:
        base = m_position;
        break;
    case FILE_END:
        if (!m_file.GetSize(base))
            return ResultFromLastError();
        break;
    default:
        return STG_E_INVALIDFUNCTION;
    }
    // Negating offset + 1 cannot overflow even at INT64_MIN. With base 10, offset -10 lands at 0,
    // while -11 is refused.
    if (offset < 0 && static_cast<UINT64>(-(offset + 1)) + 1 > base)
        return ResultFromWindowsError(ERROR_NEGATIVE_SEEK);
    m_position = base + static_cast<UINT64>(offset);
    if (newPosition)
        *newPosition = m_position;
    return S_OK;
}

STDMETHODIMP CHandleReader::GetSize(UINT64* size)
{
    UINT64 value = 0;
    if (!m_file.GetSize(value))
        return ResultFromLastError();
    *size = value;
    return S_OK;
}
