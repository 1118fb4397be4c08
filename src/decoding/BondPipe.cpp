/*
 * Passes bytes from one coder thread to another under one SRW lock and condition variable, with no
 * buffer of its own. A Read with nothing offered lends its buffer and sleeps; a Write copies into
 * a lent buffer once, then offers the rest of its own buffer and sleeps until Reads have taken it.
 * Every change of state is followed by a wake-all, and each sleeper re-checks its condition in a
 * loop. The faces' destructors mark their end gone, which ends the other side's waits.
 */
#include "decoding/BondPipe.h"

#include <cstring>
#include <new>

#include "platform/WinHandle.h"

void CBondPipe::Reset()
{
    CSrwExclusiveLock lock(m_lock);
    m_readerGone = false;
    m_writerGone = false;
    m_offeredData = nullptr;
    m_offeredCount = 0;
    m_lentData = nullptr;
    m_lentSize = 0;
    m_lentFilled = 0;
    m_bytesPassed = 0;
}

HRESULT CBondPipe::CreateFaces(ISequentialReader** reader, ISequentialWriter** writer)
{
    *reader = nullptr;
    *writer = nullptr;
    Reset();
    CBondPipeReader* readerFace = new (std::nothrow) CBondPipeReader(this);
    if (readerFace == nullptr)
        return E_OUTOFMEMORY;
    // The reader face holds a reference before the writer is made, so on failure its Release
    // destroys it, which marks the reader gone until the next Reset.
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

UINT64 CBondPipe::BytesPassed() const
{
    CSrwExclusiveLock lock(m_lock);
    return m_bytesPassed;
}

HRESULT CBondPipe::Read(void* data, UINT32 size, UINT32* processed)
{
    if (processed != nullptr)
        *processed = 0;
    if (size == 0)
        return S_OK;
    CSrwExclusiveLock lock(m_lock);
    UINT32 taken = 0;
    if (m_offeredCount == 0 && !m_writerGone) {
        // Nothing offered yet: the writer copies into this buffer when it comes.
        m_lentData = static_cast<BYTE*>(data);
        m_lentSize = size;
        m_lentFilled = 0;
        // Woken by a write into the lent buffer, a new offer or the writer leaving; any other wake
        // is waited out again.
        while (m_lentFilled == 0 && m_offeredCount == 0 && !m_writerGone)
            ::SleepConditionVariableSRW(&m_changed, &m_lock, INFINITE, /*flags=*/0);
        taken = m_lentFilled;
        // The lent buffer is withdrawn before returning, so no later Write copies into memory the
        // reader has stopped waiting on.
        m_lentData = nullptr;
        m_lentSize = 0;
        m_lentFilled = 0;
    }
    if (taken == 0 && m_offeredCount != 0) {
        // Example: 10 bytes offered and size 4 take 4 and leave 6, and the writer sleeps on; the
        // wake comes only once the offer is used up.
        taken = size < m_offeredCount ? size : m_offeredCount;
        std::memcpy(data, m_offeredData, taken);
        m_offeredData += taken;
        m_offeredCount -= taken;
        m_bytesPassed += taken;
        if (m_offeredCount == 0)
            ::WakeAllConditionVariable(&m_changed);
    }
    if (processed != nullptr)
        *processed = taken;
    return S_OK;
}

UINT32 CBondPipe::FillLentBuffer(const BYTE* data, UINT32 size)
{
    // One write per lent buffer: a second one waits for the reader as before, so the reader's
    // buffer gets no more pages touched than it would by copying one piece at a time.
    if (m_lentData == nullptr || m_lentFilled != 0)
        return 0;
    const UINT32 count = size < m_lentSize ? size : m_lentSize;
    std::memcpy(m_lentData, data, count);
    m_lentFilled = count;
    m_bytesPassed += count;
    ::WakeAllConditionVariable(&m_changed);
    return count;
}

HRESULT CBondPipe::Write(const void* data, UINT32 size, UINT32* processed)
{
    if (processed != nullptr)
        *processed = 0;
    if (size == 0)
        return S_OK;
    CSrwExclusiveLock lock(m_lock);
    if (m_readerGone)
        return RESULT_WRITE_STOPPED;
    const BYTE* bytes = static_cast<const BYTE*>(data);
    const UINT32 lent = FillLentBuffer(bytes, size);
    UINT32 taken = lent;
    if (lent < size) {
        m_offeredData = bytes + lent;
        m_offeredCount = size - lent;
        ::WakeAllConditionVariable(&m_changed);
        // Example: 10 bytes with 4 lent and 6 offered; if the reader takes 3 and then leaves, the
        // Write answers S_OK with 7.
        while (m_offeredCount != 0 && !m_readerGone)
            ::SleepConditionVariableSRW(&m_changed, &m_lock, INFINITE, /*flags=*/0);
        taken = size - m_offeredCount;
        m_offeredData = nullptr;
        m_offeredCount = 0;
    }
    // Nothing taken means the reader went away.
    if (taken == 0)
        return RESULT_WRITE_STOPPED;
    if (processed != nullptr)
        *processed = taken;
    return S_OK;
}

void CBondPipe::ReaderDropped()
{
    CSrwExclusiveLock lock(m_lock);
    m_readerGone = true;
    ::WakeAllConditionVariable(&m_changed);
}

void CBondPipe::WriterDropped()
{
    CSrwExclusiveLock lock(m_lock);
    m_writerGone = true;
    m_offeredData = nullptr;
    m_offeredCount = 0;
    ::WakeAllConditionVariable(&m_changed);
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
