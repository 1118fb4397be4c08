#include "decoding/BondPipe.h"

#include <cstring>
#include <new>

namespace {

HRESULT MakeEvent(CWinHandle& event, bool manualReset)
{
    event.Reset(
        ::CreateEventW(nullptr, manualReset ? TRUE : FALSE, /*bInitialState=*/FALSE, nullptr));
    if (event)
        return S_OK;
    const DWORD error = ::GetLastError();
    return ResultFromWindowsError(error != 0 ? error : ERROR_INVALID_FUNCTION);
}

}  // namespace

HRESULT CBondPipe::Create()
{
    RETURN_IF_NOT_OK(MakeEvent(m_consumed, /*manualReset=*/false));
    RETURN_IF_NOT_OK(MakeEvent(m_data, /*manualReset=*/true));
    return MakeEvent(m_closed, /*manualReset=*/true);
}

void CBondPipe::Reset()
{
    ::ResetEvent(m_consumed.Get());
    ::ResetEvent(m_data.Get());
    ::ResetEvent(m_closed.Get());
    ResetState();
}

void CBondPipe::ResetState()
{
    m_mustWait = true;
    m_readerGone = false;
    m_offeredCount = 0;
    m_offeredData = nullptr;
    m_bytesPassed = 0;
}

HRESULT CBondPipe::CreateFaces(ISequentialReader** reader, ISequentialWriter** writer)
{
    *reader = nullptr;
    *writer = nullptr;
    ResetState();
    CBondPipeReader* readerFace = new (std::nothrow) CBondPipeReader(this);
    if (readerFace == nullptr)
        return E_OUTOFMEMORY;
    readerFace->AddRef();
    CBondPipeWriter* writerFace = new (std::nothrow) CBondPipeWriter(this);
    if (writerFace == nullptr) {
        readerFace->Release();
        return E_OUTOFMEMORY;
    }
    writerFace->AddRef();
    *reader = readerFace;
    *writer = writerFace;
    return S_OK;
}

HRESULT CBondPipe::Read(void* data, UINT32 size, UINT32* processed)
{
    if (processed != nullptr)
        *processed = 0;
    if (size == 0)
        return S_OK;
    if (m_mustWait) {
        const DWORD wait = ::WaitForSingleObject(m_data.Get(), INFINITE);
        if (wait != WAIT_OBJECT_0)
            return static_cast<HRESULT>(wait);
        m_mustWait = false;
    }
    if (size > m_offeredCount)
        size = m_offeredCount;
    if (size == 0)
        return S_OK;
    std::memcpy(data, m_offeredData, size);
    m_offeredData += size;
    m_bytesPassed += size;
    if (processed != nullptr)
        *processed = size;
    m_offeredCount -= size;
    if (m_offeredCount == 0) {
        // The data event goes down before the writer may offer again, so that the next wait
        // sees only the next offer.
        m_mustWait = true;
        ::ResetEvent(m_data.Get());
        ::SetEvent(m_consumed.Get());
    }
    return S_OK;
}

HRESULT CBondPipe::Write(const void* data, UINT32 size, UINT32* processed)
{
    if (processed != nullptr)
        *processed = 0;
    if (size == 0)
        return S_OK;
    if (m_readerGone)
        return RESULT_WRITE_STOPPED;
    m_offeredData = static_cast<const BYTE*>(data);
    m_offeredCount = size;
    ::SetEvent(m_data.Get());
    const HANDLE events[] = {m_consumed.Get(), m_closed.Get()};
    const DWORD wait = ::WaitForMultipleObjects(2, events, /*bWaitAll=*/FALSE, INFINITE);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_OBJECT_0 + 1)
        return E_FAIL;
    const UINT32 taken = size - m_offeredCount;
    if (taken == 0) {
        m_readerGone = true;
        return RESULT_WRITE_STOPPED;
    }
    if (processed != nullptr)
        *processed = taken;
    return S_OK;
}

void CBondPipe::ReaderDropped()
{
    ::SetEvent(m_closed.Get());
}

void CBondPipe::WriterDropped()
{
    m_offeredData = nullptr;
    m_offeredCount = 0;
    ::SetEvent(m_data.Get());
}

STDMETHODIMP CBondPipeReader::Read(void* data, UINT32 size, UINT32* processed)
{
    return m_pipe->Read(data, size, processed);
}

CBondPipeReader::~CBondPipeReader()
{
    m_pipe->ReaderDropped();
}

STDMETHODIMP CBondPipeWriter::Write(const void* data, UINT32 size, UINT32* processed)
{
    return m_pipe->Write(data, size, processed);
}

CBondPipeWriter::~CBondPipeWriter()
{
    m_pipe->WriterDropped();
}
