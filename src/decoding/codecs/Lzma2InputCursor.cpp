/*
 * Buffers bytes from the input callback and hands them out, counting each one. Fill reads only
 * once the buffer is drained, and never again after an end or a failure. Take repeats Fill and
 * Skip to copy across reads. Init must run first.
 */
#include "decoding/codecs/Lzma2InputCursor.h"

#include <algorithm>
#include <cstring>

bool CLzma2InputCursor::Init(size_t bufferSize)
{
    // At least one byte, since a zero-sized read returns 0 and would be taken as the end of the
    // input.
    const size_t size = std::max<size_t>(bufferSize, 1);
    m_pos = 0;
    m_limit = 0;
    return m_buffer.Ensure(size, size, 0);
}

bool CLzma2InputCursor::Fill()
{
    if (m_pos != m_limit)
        return true;
    if (m_ended)
        return false;
    size_t size = m_buffer.Size();
    const ESzResult result = m_input->Read(m_input, m_buffer.Data(), &size);
    m_pos = 0;
    // Bytes that came with a failed read are still good; the failure counts once they are used.
    m_limit = std::min(size, m_buffer.Size());
    if (result != SZ_OK) {
        m_failed = true;
        m_ended = true;
    } else if (m_limit == 0) {
        m_ended = true;
    }
    return m_limit != 0;
}

void CLzma2InputCursor::Skip(size_t count)
{
    // count must not exceed Available().
    m_pos += count;
    m_consumed += count;
}

size_t CLzma2InputCursor::Take(uint8_t* dest, size_t count)
{
    size_t done = 0;
    while (done < count && Fill()) {
        const size_t step = std::min(count - done, Available());
        std::memcpy(dest + done, Data(), step);
        Skip(step);
        done += step;
    }
    return done;
}
