#include "output/BackgroundVerifier.h"

#include <process.h>

#include <new>
#include <utility>

namespace {

// How often a wait for the last checks looks for a stop request.
constexpr DWORD kStopPollMilliseconds = 100;

}  // namespace

void CBackgroundVerifier::CheckOne(CVerifyingFileWriter* writer, uint32_t entry)
{
    const HRESULT result = m_callOff.load() ? E_ABORT : writer->Check(&m_callOff);
    m_listener.FileChecked(writer, entry, result);
}

HRESULT CBackgroundVerifier::Submit(CVerifyingFileWriter* writer, uint32_t entry)
{
    CQueuedFile checkHere;
    {
        // The thread is started under the lock too: items of several threads may submit at once.
        CSrwExclusiveLock lock(m_lock);
        try {
            m_queue.push_back(CQueuedFile{CComPtr<CVerifyingFileWriter>(writer), entry});
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (m_thread.Get() != nullptr) {
            ::WakeConditionVariable(&m_changed);
            return S_OK;
        }
        const uintptr_t started = _beginthreadex(/*security=*/nullptr, /*stackSize=*/0, ThreadMain,
                                                 this, /*flags=*/0, /*threadId=*/nullptr);
        if (started != 0) {
            m_thread.Reset(reinterpret_cast<HANDLE>(started));
            return S_OK;
        }
        // No second thread: the check happens here, as it would without the verifier.
        checkHere = std::move(m_queue.back());
        m_queue.pop_back();
    }
    CheckOne(checkHere.writer, checkHere.entry);
    return S_OK;
}

unsigned __stdcall CBackgroundVerifier::ThreadMain(void* parameter)
{
    static_cast<CBackgroundVerifier*>(parameter)->Run();
    return 0;
}

void CBackgroundVerifier::Run()
{
    for (;;) {
        CQueuedFile file;
        {
            CSrwExclusiveLock lock(m_lock);
            while (m_queue.empty() && !m_ending)
                ::SleepConditionVariableSRW(&m_changed, &m_lock, INFINITE, /*flags=*/0);
            if (m_queue.empty())
                return;
            file = std::move(m_queue.front());
            m_queue.pop_front();
        }
        CheckOne(file.writer, file.entry);
    }
}

HRESULT CBackgroundVerifier::Finish(bool abandon, CProgressShared* progress)
{
    HRESULT result = S_OK;
    if (abandon)
        m_callOff.store(true);
    if (m_thread.Get() != nullptr) {
        {
            CSrwExclusiveLock lock(m_lock);
            m_ending = true;
        }
        ::WakeConditionVariable(&m_changed);
        const DWORD poll = progress != nullptr ? kStopPollMilliseconds : INFINITE;
        do {
            if (progress != nullptr && progress->IsStopRequested() && !m_callOff.load()) {
                m_callOff.store(true);
                result = E_ABORT;
            }
        } while (::WaitForSingleObject(m_thread.Get(), poll) == WAIT_TIMEOUT);
        m_thread.Reset();
    }
    // The thread ended with the queue empty: every file had its check or was called off.
    m_ending = false;
    m_callOff.store(false);
    return result;
}
