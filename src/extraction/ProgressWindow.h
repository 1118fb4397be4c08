// The modal progress window shown while a worker thread extracts.
#pragma once

#include <windows.h>

#include <atomic>

#include "extraction/DialogWindow.h"
#include "output/ProgressShared.h"
#include "platform/WideString.h"
#include "platform/WinHandle.h"

// Posted to the progress window (wParam and lParam 0) when the worker has finished.
constexpr UINT WM_EXTRACTION_DONE = WM_APP + 1;

// Dialog 97 with a progress bar, the percentage and the title in its caption, and Cancel. The
// main thread runs it (RunProgressWindow and every handler); the worker thread and whatever
// reports progress touch only Shared() and SignalExtractionDone. The caption and the bar change
// only on the window's 100 ms timer, never from the worker.
class CProgressWindow : public CDialogWindow {
public:
    static constexpr UINT_PTR kTimerId = 3;
    static constexpr UINT kTimerPeriodMs = 100;
    static constexpr UINT64 kBarMaximum = 0x8000;  // largest range sent to the bar unscaled

    // Shows the progress of `shared` (borrowed; must outlive the window) and passes Cancel on to
    // it. Creates the ready event (manual reset, not signalled). Throws COutOfMemory when the
    // system has no event to give: nothing can run without it.
    explicit CProgressWindow(CProgressShared& shared);
    // Closes the ready event. The owner destroys the window first if it still exists.
    ~CProgressWindow() override;

    // The program's icon resource shown in the caption; -1, the start value, shows none. Call
    // before RunProgressWindow.
    void SetIconId(int iconId) { m_iconId = iconId; }

    // Main thread: shows the window modally with `title` as its caption (the percentage is put
    // in front once the timer runs) until the worker reports the end, then waits without time-out
    // for `workerThread` to end. If the window cannot be created at all, the worker is released
    // at once (it finds the window not ready) and only the wait remains.
    void RunProgressWindow(const CWideString& title, HANDLE workerThread);

    // Worker thread, once its work has ended (also after a failure): waits without time-out
    // until the window is initialised, then posts WM_EXTRACTION_DONE to it; when the window
    // never got ready, marks the work finished early instead and the window posts the message to
    // itself should it get ready later.
    void SignalExtractionDone();

    // True once the window has been initialised (Window() is set then); safe from any thread.
    bool IsReady() const { return m_ready; }

    // The state shared with the extraction; safe from any thread.
    CProgressShared& Shared() { return m_shared; }

    // WM_EXTRACTION_DONE stops the timer and ends the dialog, or, while the Cancel question is
    // shown, remembers it for when the question is answered. Everything else: the base dispatch.
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Marks the window ready, releases the worker, sets the icon, starts the timer and the
    // caption; posts WM_EXTRACTION_DONE at once when the worker has already finished.
    bool HandleInit() override;
    // Cancel (id 2, also Escape and the close box) asks "Abort Install" while the worker is held
    // at its next progress check; Yes requests the stop. The dialog ends after the answer when
    // the worker finished meanwhile.
    bool HandleButton(UINT controlId, LPARAM lParam) override;
    // Requests the stop; the window stays until the worker reports its end.
    void HandleCancel() override;
    // Ends the dialog with result 8.
    void HandleClose() override;
    // Every tick, unless paused: updates the bar and, when the whole percentage changed, the
    // caption.
    bool HandleTimer(WPARAM timerId, LPARAM callback) override;

    // Smallest shift that brings `total` down to at most kBarMaximum.
    static unsigned ComputeBarShift(UINT64 total);
    // Whether the bar gets a new position: at or past the range's end, not ahead of the last
    // position sent (so always after a range change), or at least 1/1024 of the range further.
    static bool IsBarMoveWorthSending(UINT64 completed, UINT64 lastPosition, UINT64 barRange);
    // completed * 100 / total (total 0 counts as 1), unsigned 64-bit and truncated, as int.
    static int ComputePercent(UINT64 completed, UINT64 total);
    // "42% Extracting" for 42 and "Extracting".
    static CWideString FormatCaption(int percent, const CWideString& title);

private:
    void SetBarRange(UINT64 total);
    void SetBarPosition(UINT64 completed);

    UINT_PTR m_timerId = 0;  // 0 while no timer runs
    CWideString m_title;
    unsigned m_barShift = 0;        // counts are shifted right by this before the bar sees them
    UINT64 m_lastPosition = ~0ull;  // completed count last sent; all ones after a range change
    UINT64 m_barRange = ~0ull;      // total the bar is set up for; all ones before the first tick
    HWND m_barWindow = nullptr;     // control 100
    int m_lastPercent = -1;         // percentage in the caption; -1 before the first
    std::atomic<bool> m_ready{false};          // the window has been initialised
    std::atomic<bool> m_finishedEarly{false};  // the worker ended before the window was ready
    bool m_questionShown = false;              // the Cancel question is on screen
    bool m_finishedDuringQuestion = false;     // WM_EXTRACTION_DONE came while it was
    CWinHandle m_readyEvent;                   // set once initialised; the worker waits for it
    CProgressShared& m_shared;                 // borrowed; the extraction's progress state
    int m_iconId = -1;                         // icon resource; -1 for none
};
