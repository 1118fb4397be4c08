/*
 * Each accessor holds m_lock for a single read or write of the shared stop, pause and count
 * fields. CheckContinue polls stop and pause and never holds the lock across its sleep.
 */
#include "output/ProgressShared.h"

HRESULT CProgressShared::CheckContinue()
{
    // Stop is tested before pause on each round, so a stop confirmed while paused ends the wait at
    // the next 100 ms step.
    for (;;) {
        if (IsStopRequested())
            return E_ABORT;
        if (!IsPaused())
            return S_OK;
        ::Sleep(100);
    }
}

void CProgressShared::RequestStop()
{
    CCriticalSectionLock lock(m_lock);
    m_stopRequested = true;
}

bool CProgressShared::IsStopRequested()
{
    CCriticalSectionLock lock(m_lock);
    return m_stopRequested;
}

void CProgressShared::SetPaused(bool paused)
{
    CCriticalSectionLock lock(m_lock);
    m_paused = paused;
}

bool CProgressShared::IsPaused()
{
    CCriticalSectionLock lock(m_lock);
    return m_paused;
}

void CProgressShared::AnnounceTotal(UINT64 total)
{
    CCriticalSectionLock lock(m_lock);
    // Completed is reset under the same lock as the total, so ReadCounts never pairs a new total
    // with the earlier count.
    m_total = total;
    m_completed = 0;
}

void CProgressShared::SetCompleted(UINT64 completed)
{
    CCriticalSectionLock lock(m_lock);
    m_completed = completed;
}

void CProgressShared::ReadCounts(UINT64& total, UINT64& completed)
{
    CCriticalSectionLock lock(m_lock);
    total = m_total;
    completed = m_completed;
}
