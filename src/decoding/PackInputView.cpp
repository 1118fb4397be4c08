#include "decoding/PackInputView.h"

CSharedPackInput::CSharedPackInput(IRandomReader* stream, UINT64 position)
    : m_stream(stream), m_position(position)
{
}

HRESULT CSharedPackInput::ReadAt(UINT64 position, void* data, UINT32 size, UINT32* processed)
{
    *processed = 0;
    CCriticalSectionLock lock(m_lock);
    if (m_position != position) {
        UINT64 newPosition = 0;
        RETURN_IF_NOT_OK(m_stream->Seek(static_cast<INT64>(position), /*origin=*/0, &newPosition));
        m_position = newPosition;
    }
    const HRESULT result = m_stream->Read(data, size, processed);
    m_position += *processed;
    return result;
}

CPackInputView::CPackInputView(CSharedPackInput* shared, UINT64 start)
    : m_shared(shared), m_position(start)
{
}

STDMETHODIMP CPackInputView::Read(void* data, UINT32 size, UINT32* processed)
{
    UINT32 count = 0;
    const HRESULT result = m_shared->ReadAt(m_position, data, size, &count);
    m_position += count;
    if (processed != nullptr)
        *processed = count;
    return result;
}
