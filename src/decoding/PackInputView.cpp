/*
 * Views and readers each keep their own position and read through ReadOn, which hands that
 * position to the shared file's ReadAt. ReadAt seeks only when the stream does not stand where
 * that position expects. Size moves the stream to its end and records this, so the next ReadAt
 * seeks back.
 */
#include "decoding/PackInputView.h"

namespace {

// Reads once at `position` of the shared file and moves `position` on by what came.
HRESULT ReadOn(CSharedPackInput& shared, UINT64& position, void* data, UINT32 size,
               UINT32* processed)
{
    UINT32 count = 0;
    const HRESULT result = shared.ReadAt(position, data, size, &count);
    // The position moves by the count ReadAt reported, whatever the result, so a failing read that
    // returned a partial count is not read again.
    position += count;
    if (processed != nullptr)
        *processed = count;
    return result;
}

}  // namespace

CSharedPackInput::CSharedPackInput(IRandomReader* stream, UINT64 position)
    : m_stream(stream), m_position(position)
{
}

HRESULT CSharedPackInput::ReadAt(UINT64 position, void* data, UINT32 size, UINT32* processed)
{
    *processed = 0;
    CCriticalSectionLock lock(m_lock);
    // A seek is needed only after another view or Size moved the stream. For example, two views
    // reading in turn at 100 and 5000 cause a seek on every read.
    if (m_position != position) {
        UINT64 newPosition = 0;
        RETURN_IF_NOT_OK(m_stream->Seek(static_cast<INT64>(position), /*origin=*/0, &newPosition));
        m_position = newPosition;
    }
    const HRESULT result = m_stream->Read(data, size, processed);
    // The stream's recorded position moves with the read, so the same view's next read at the
    // following offset needs no seek.
    m_position += *processed;
    return result;
}

HRESULT CSharedPackInput::Size(UINT64* size)
{
    *size = 0;
    CCriticalSectionLock lock(m_lock);
    UINT64 end = 0;
    RETURN_IF_NOT_OK(m_stream->Seek(0, /*origin=*/2, &end));
    // Recording the end makes the next ReadAt see a mismatch and seek back to where its caller
    // stands.
    m_position = end;
    *size = end;
    return S_OK;
}

CPackInputView::CPackInputView(CSharedPackInput* shared, UINT64 start)
    : m_shared(shared), m_position(start)
{
}

STDMETHODIMP CPackInputView::Read(void* data, UINT32 size, UINT32* processed)
{
    return ReadOn(*m_shared, m_position, data, size, processed);
}

STDMETHODIMP CPackInputReader::Read(void* data, UINT32 size, UINT32* processed)
{
    return ReadOn(*m_shared, m_position, data, size, processed);
}

STDMETHODIMP CPackInputReader::Seek(INT64 offset, UINT32 origin, UINT64* newPosition)
{
    UINT64 base = 0;
    switch (origin) {
    case 0:
        break;
    case 1:
        base = m_position;
        break;
    case 2:
        RETURN_IF_NOT_OK(m_shared->Size(&base));
        break;
    default:
        return STG_E_INVALIDFUNCTION;
    }
    // This computes the size of a negative offset without negating it, so INT64_MIN does not
    // overflow. With base 10, offset -11 gives 11 > 10 and fails, while -10 gives 10 and lands at
    // 0.
    if (offset < 0 && static_cast<UINT64>(-(offset + 1)) + 1 > base)
        return HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK);
    // For a negative offset the unsigned addition wraps: 10 + (UINT64)-10 is 0.
    m_position = base + static_cast<UINT64>(offset);
    if (newPosition != nullptr)
        *newPosition = m_position;
    return S_OK;
}
