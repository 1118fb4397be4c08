// The progress state that the extraction's threads and the progress window share.
#pragma once

#include <windows.h>

#include "platform/WinHandle.h"

// Stop and pause requests and the byte counts of one extraction. Every operation takes the lock
// for one short read or write and never blocks while holding it, so any thread may call any of
// them. Starts with no stop, not paused, total 1 and completed 0.
class CProgressShared {
public:
    CProgressShared() = default;
    CProgressShared(const CProgressShared&) = delete;
    CProgressShared& operator=(const CProgressShared&) = delete;

    // E_ABORT once a stop was requested; S_OK when not paused; while paused (the Cancel question
    // is on screen) waits in steps of 100 ms, outside the lock, and asks again.
    HRESULT CheckContinue();

    // A confirmed Cancel; never undone.
    void RequestStop();
    bool IsStopRequested();
    // Set while the Cancel question is shown.
    void SetPaused(bool paused);
    bool IsPaused();

    // A newly announced total: completed starts again at 0.
    void AnnounceTotal(UINT64 total);
    void SetCompleted(UINT64 completed);
    // Both counts, read together.
    void ReadCounts(UINT64& total, UINT64& completed);

private:
    CCriticalSection m_lock;  // guards the fields below
    bool m_stopRequested = false;
    bool m_paused = false;
    UINT64 m_total = 1;
    UINT64 m_completed = 0;
};
