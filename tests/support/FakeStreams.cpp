/*
 * Fake sequential streams: the reader hands out its bytes or, when untouched, only moves its
 * position; the writer counts what it takes and keeps it when told to.
 */
#include "support/FakeStreams.h"

#include <cstring>

CFakeReader::CFakeReader(std::vector<uint8_t> data) : m_data(std::move(data))
{
    m_length = m_data.size();
}

// With no bytes held, m_touchMemory off keeps Read from copying: it only moves the position up to
// length.
CFakeReader::CFakeReader(CUntouched untouched) : m_length(untouched.length), m_touchMemory(false)
{
}

STDMETHODIMP CFakeReader::Read(void* data, UINT32 size, UINT32* processed)
{
    m_callSizes.push_back(size);
    if (processed)
        *processed = 0;
    if (m_position >= m_failOffset)
        return m_failResult;
    uint64_t count = size;
    // m_maxPerCall 0 means no cap.
    if (m_maxPerCall != 0 && count > m_maxPerCall)
        count = m_maxPerCall;
    if (count > m_length - m_position)
        count = m_length - m_position;
    if (count > m_failOffset - m_position)
        count = m_failOffset - m_position;
    if (m_touchMemory && count != 0)
        std::memcpy(data, m_data.data() + m_position, static_cast<size_t>(count));
    m_position += count;
    if (processed)
        *processed = static_cast<UINT32>(count);
    return S_OK;
}

STDMETHODIMP CFakeWriter::Write(const void* data, UINT32 size, UINT32* processed)
{
    const size_t callIndex = m_callSizes.size();
    m_callSizes.push_back(size);
    if (processed)
        *processed = 0;
    // Calls are numbered from 0; from m_answerFrom on, each answers m_answer having taken nothing,
    // so AnswerFrom(0, ...) fails every call.
    if (callIndex >= m_answerFrom)
        return m_answer;
    UINT32 count = size;
    // A capped writer reports a partial write that the caller has to continue.
    if (m_capped && count > m_maxPerCall)
        count = m_maxPerCall;
    if (m_keepBytes) {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), bytes, bytes + count);
    }
    m_total += count;
    if (processed)
        *processed = count;
    return S_OK;
}
