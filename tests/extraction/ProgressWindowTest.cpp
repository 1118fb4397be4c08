#include "extraction/ProgressWindow.h"

#include <gtest/gtest.h>
#include <process.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/ProgramInstance.h"
#include "platform/ResourceText.h"
#include "resources/ResourceIds.h"
#include "support/WideText.h"

// Totals up to 32768 go to the bar unscaled; above, the smallest shift that fits.
TEST(ProgressWindowTest, BarShiftKeepsRangeWithin32768)
{
    const struct {
        UINT64 total;
        unsigned shift;
    } cases[] = {
        {0, 0},     {1, 0},      {32768, 0},       {32769, 1},  {65537, 1},
        {65538, 2}, {100000, 2}, {1ull << 40, 25}, {~0ull, 49},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CProgressWindow::ComputeBarShift(c.total), c.shift) << c.total;
        EXPECT_LE(c.total >> c.shift, CProgressWindow::kBarMaximum) << c.total;
    }
}

// The bar moves at the end, after a range change or a step back, or by 1/1024 of the range.
TEST(ProgressWindowTest, BarMovesOnlyBySignificantSteps)
{
    const UINT64 kNone = ~0ull;
    const struct {
        UINT64 completed;
        UINT64 lastPosition;
        UINT64 range;
        bool send;
    } cases[] = {
        {0, kNone, 100000, true},  // first position after a range change
        {50000, kNone, 100000, true},
        {1000, 1000, 100000, true},  // no move is "not ahead": sent again
        {900, 1000, 100000, true},   // going back
        {1097, 1000, 100000, true},  // 97 = 100000 >> 10
        {1096, 1000, 100000, false},
        {100000, 99999, 100000, true},  // the end
        {120000, 99999, 100000, true},
        {5, 0, 1000, true},  // ranges below 1024 send every step
        {0, 0, 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CProgressWindow::IsBarMoveWorthSending(c.completed, c.lastPosition, c.range),
                  c.send)
            << c.completed << " after " << c.lastPosition << " of " << c.range;
    }
}

// The percentage truncates and treats a total of 0 as 1.
TEST(ProgressWindowTest, PercentTruncatesAndNeverDividesByZero)
{
    EXPECT_EQ(CProgressWindow::ComputePercent(0, 0), 0);
    EXPECT_EQ(CProgressWindow::ComputePercent(0, 1), 0);
    EXPECT_EQ(CProgressWindow::ComputePercent(50000, 100000), 50);
    EXPECT_EQ(CProgressWindow::ComputePercent(99999, 100000), 99);
    EXPECT_EQ(CProgressWindow::ComputePercent(100000, 100000), 100);
    EXPECT_EQ(CProgressWindow::ComputePercent(1, 3), 33);
    EXPECT_EQ(CProgressWindow::ComputePercent(3, 0), 300);
    EXPECT_EQ(CProgressWindow::ComputePercent(1ull << 50, 1ull << 51), 50);
}

// The caption is the percentage, "% " and the title.
TEST(ProgressWindowTest, CaptionPutsPercentBeforeTitle)
{
    EXPECT_EQ(Str(CProgressWindow::FormatCaption(42, L"Extracting")), L"42% Extracting");
    EXPECT_EQ(Str(CProgressWindow::FormatCaption(0, L"Extracting")), L"0% Extracting");
    EXPECT_EQ(Str(CProgressWindow::FormatCaption(100, L"")), L"100% ");
}

// A fresh window shows the state it was given (total 1, nothing completed, no stop, not paused)
// and has no dialog yet.
TEST(ProgressWindowTest, SharedStateStartsClear)
{
    CProgressShared shared;
    CProgressWindow window(shared);
    EXPECT_EQ(&window.Shared(), &shared);
    UINT64 total = 0;
    UINT64 completed = 1;
    window.Shared().ReadCounts(total, completed);
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(completed, 0u);
    EXPECT_EQ(window.Shared().CheckContinue(), S_OK);
    EXPECT_EQ(window.Window(), nullptr);
}

namespace {

// A fake extraction for the window. It announces `total` and, when asked, waits until the window
// is on screen. Then, with `waitUntilHeldMs`, it keeps checking and creeping forward until one
// check has held it that long (a Cancel question answered No); then it runs `steps` checked
// steps of `stepMs` up to the total; with `finishDuringQuestion` it then waits, checking
// nothing, until the Cancel question is on screen; finally it sleeps `holdMs` and reports its
// end to the window. No phase waits longer than two minutes.
struct CFakeWork {
    CProgressShared shared;
    CProgressWindow window{shared};
    bool waitForWindow = false;
    DWORD waitUntilHeldMs = 0;
    UINT64 total = 1000;
    int steps = 0;
    DWORD stepMs = 0;
    bool finishDuringQuestion = false;
    DWORD holdMs = 0;

    HRESULT result = S_OK;
    int stepsDone = 0;
    DWORD longestCheckMs = 0;  // longest time one check held the worker
    bool iconSet = false;

    static unsigned __stdcall Main(void* argument)
    {
        static_cast<CFakeWork*>(argument)->Run();
        return 0;
    }

    bool Check()
    {
        const DWORD start = ::GetTickCount();
        result = window.Shared().CheckContinue();
        longestCheckMs = std::max<DWORD>(longestCheckMs, ::GetTickCount() - start);
        return result == S_OK;
    }

    void Run()
    {
        const DWORD start = ::GetTickCount();
        auto inTime = [start] { return ::GetTickCount() - start < 120000; };
        window.Shared().AnnounceTotal(total);
        while (waitForWindow && !window.IsReady() && inTime())
            ::Sleep(10);
        if (window.IsReady())
            iconSet = ::SendMessageW(window.Window(), WM_GETICON, ICON_BIG, 0) != 0;
        UINT64 base = 0;
        bool going = true;
        while (going && longestCheckMs < waitUntilHeldMs && inTime()) {
            going = Check();
            if (going && base < total / 2)
                window.Shared().SetCompleted(++base);
            ::Sleep(20);
        }
        for (int step = 1; going && step <= steps; step++) {
            going = Check();
            if (!going)
                break;
            window.Shared().SetCompleted(base + (total - base) * static_cast<UINT64>(step) / steps);
            stepsDone = step;
            ::Sleep(stepMs);
        }
        while (finishDuringQuestion && !window.Shared().IsPaused() && inTime())
            ::Sleep(10);
        ::Sleep(holdMs);
        window.SignalExtractionDone();
    }

    // Runs the window with the string table's title while the work runs on its own thread, as
    // the extraction does; false when the thread cannot start.
    bool RunWithWindow()
    {
        g_programInstance = ::GetModuleHandleW(nullptr);
        window.SetIconId(IDI_PROGRAM);
        HANDLE thread = reinterpret_cast<HANDLE>(
            ::_beginthreadex(nullptr, 0, &CFakeWork::Main, this, 0, nullptr));
        if (thread == nullptr)
            return false;
        window.RunProgressWindow(LoadResourceText(IDS_EXTRACTING), thread);
        ::CloseHandle(thread);
        return true;
    }
};

// The on-screen cases run only when tests/e2e/test_progress_window.py drives them on a display.
bool OnScreenRun()
{
    const char* flag = std::getenv("VELLICOR_PROGRESS_WINDOW_E2E");
    return flag != nullptr && std::string(flag) == "1";
}

}  // namespace

// Work shorter than one timer tick still ends the window, with or without a display (without
// one the window cannot be created and the worker must not wait for it).
TEST(ProgressWindowTest, ShortWorkAlwaysEndsTheWindow)
{
    for (int round = 0; round < 5; round++) {
        CFakeWork work;
        const DWORD start = ::GetTickCount();
        ASSERT_TRUE(work.RunWithWindow());
        EXPECT_EQ(work.result, S_OK);
        EXPECT_LT(::GetTickCount() - start, 10000u);
    }
}

// On screen: the work runs to its end, the icon is set, and the window closes by itself; the
// driving script watches the caption reach "100% Extracting".
TEST(ProgressWindowOnScreenTest, CompletesAndCloses)
{
    if (!OnScreenRun())
        GTEST_SKIP() << "driven by tests/e2e/test_progress_window.py";
    CFakeWork work;
    work.waitForWindow = true;
    work.total = 100000;
    work.steps = 40;
    work.stepMs = 100;
    work.holdMs = 1000;
    ASSERT_TRUE(work.RunWithWindow());
    EXPECT_EQ(work.result, S_OK);
    EXPECT_EQ(work.stepsDone, 40);
    EXPECT_TRUE(work.iconSet);
    EXPECT_FALSE(work.window.Shared().IsStopRequested());
}

// On screen: Cancel, then No while the script waits; the worker was held during the question
// and then ran to its end.
TEST(ProgressWindowOnScreenTest, CancelAnsweredNoContinues)
{
    if (!OnScreenRun())
        GTEST_SKIP() << "driven by tests/e2e/test_progress_window.py";
    CFakeWork work;
    work.waitForWindow = true;
    work.waitUntilHeldMs = 1000;
    work.steps = 10;
    work.stepMs = 20;
    ASSERT_TRUE(work.RunWithWindow());
    EXPECT_EQ(work.result, S_OK);
    EXPECT_EQ(work.stepsDone, 10);
    EXPECT_GE(work.longestCheckMs, 1000u);
    EXPECT_FALSE(work.window.Shared().IsStopRequested());
}

// On screen: Cancel, then Yes; the next check aborts, the worker ends and the window closes.
TEST(ProgressWindowOnScreenTest, CancelAnsweredYesStops)
{
    if (!OnScreenRun())
        GTEST_SKIP() << "driven by tests/e2e/test_progress_window.py";
    CFakeWork work;
    work.waitForWindow = true;
    work.steps = 3000;
    work.stepMs = 20;
    ASSERT_TRUE(work.RunWithWindow());
    EXPECT_EQ(work.result, E_ABORT);
    EXPECT_LT(work.stepsDone, 3000);
    EXPECT_TRUE(work.window.Shared().IsStopRequested());
}

// On screen: the work ends while the Cancel question is shown; the window closes after the
// answer, whichever it is, and the work's result stands.
TEST(ProgressWindowOnScreenTest, FinishedDuringQuestion)
{
    if (!OnScreenRun())
        GTEST_SKIP() << "driven by tests/e2e/test_progress_window.py";
    CFakeWork work;
    work.waitForWindow = true;
    work.steps = 1;
    work.finishDuringQuestion = true;
    work.holdMs = 500;
    ASSERT_TRUE(work.RunWithWindow());
    EXPECT_EQ(work.result, S_OK);
    EXPECT_EQ(work.stepsDone, 1);
}
