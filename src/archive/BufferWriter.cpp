/*
 * Implements a bounded copy into caller memory; a write larger than the room left is cut short.
 */
#include "archive/BufferWriter.h"

#include <cstring>

STDMETHODIMP CBufferWriter::Write(const void* data, UINT32 size, UINT32* processed)
{
    if (processed != nullptr)
        *processed = 0;
    const UINT64 room = m_capacity - m_position;
    const UINT32 count = room < size ? static_cast<UINT32>(room) : size;
    if (count != 0)
        std::memcpy(m_data + m_position, data, count);
    m_position += count;
    if (processed != nullptr)
        *processed = count;
    // A partial write still succeeds; only a write that finds no room at all fails.
    if (count == 0 && size != 0)
        return E_FAIL;
    return S_OK;
}
