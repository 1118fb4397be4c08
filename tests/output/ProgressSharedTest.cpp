#include "output/ProgressShared.h"

#include <gtest/gtest.h>

#include <thread>

// Nothing requested: the worker goes on; a stop request makes every later check abort.
TEST(ProgressSharedTest, CheckContinueFollowsStopRequest)
{
    CProgressShared shared;
    EXPECT_FALSE(shared.IsStopRequested());
    EXPECT_EQ(shared.CheckContinue(), S_OK);
    shared.RequestStop();
    EXPECT_TRUE(shared.IsStopRequested());
    EXPECT_EQ(shared.CheckContinue(), E_ABORT);
    EXPECT_EQ(shared.CheckContinue(), E_ABORT);
}

// A stop requested while paused aborts at once.
TEST(ProgressSharedTest, StopWinsOverPause)
{
    CProgressShared shared;
    shared.SetPaused(true);
    shared.RequestStop();
    EXPECT_EQ(shared.CheckContinue(), E_ABORT);
}

// While paused the check waits, and returns what the answer decides: S_OK once unpaused,
// E_ABORT once a stop is requested.
TEST(ProgressSharedTest, CheckContinueWaitsWhilePaused)
{
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop);
        CProgressShared shared;
        shared.SetPaused(true);
        EXPECT_TRUE(shared.IsPaused());
        std::thread answer([&] {
            ::Sleep(400);
            if (stop)
                shared.RequestStop();
            shared.SetPaused(false);
        });
        const DWORD start = ::GetTickCount();
        const HRESULT result = shared.CheckContinue();
        const DWORD waited = ::GetTickCount() - start;
        answer.join();
        EXPECT_EQ(result, stop ? E_ABORT : S_OK);
        EXPECT_GE(waited, 300u);
    }
}

// Counts start at total 1 and completed 0; a new total starts completed again at 0.
TEST(ProgressSharedTest, TotalResetsCompleted)
{
    CProgressShared shared;
    UINT64 total = 0;
    UINT64 completed = 9;
    shared.ReadCounts(total, completed);
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(completed, 0u);

    shared.AnnounceTotal(500);
    shared.SetCompleted(120);
    shared.ReadCounts(total, completed);
    EXPECT_EQ(total, 500u);
    EXPECT_EQ(completed, 120u);

    shared.AnnounceTotal(0x123456789ull);
    shared.ReadCounts(total, completed);
    EXPECT_EQ(total, 0x123456789ull);
    EXPECT_EQ(completed, 0u);
}
