/*
 * Runs the progress dialog on the main thread and meets the worker through a manual-reset ready
 * event and two atomic flags. RunProgressWindow blocks inside the dialog. HandleInit marks the
 * window ready and sets the event, which releases the worker waiting in SignalExtractionDone so
 * that it can post WM_EXTRACTION_DONE. When the window never became ready, m_finishedEarly carries
 * that end instead. Cancel pauses the shared state around a confirmation box, and a done message
 * that arrives meanwhile is held until the answer. Each timer tick reads the shared counts and
 * scales them for the bar.
 */
#include "extraction/ProgressWindow.h"

#include <commctrl.h>

#include "platform/OutOfMemory.h"
#include "platform/ProgramInstance.h"
#include "resources/ResourceIds.h"

CProgressWindow::CProgressWindow(CProgressShared& shared)
    : m_readyEvent(::CreateEventW(/*lpEventAttributes=*/nullptr, /*bManualReset=*/TRUE,
                                  /*bInitialState=*/FALSE, /*lpName=*/nullptr)),
      m_shared(shared)
{
    if (!m_readyEvent)
        throw COutOfMemory();
}

CProgressWindow::~CProgressWindow() = default;

void CProgressWindow::RunProgressWindow(const CWideString& title, HANDLE workerThread)
{
    // Stored before the dialog starts because HandleInit, which runs inside DialogBoxParamW, sets
    // it as the caption.
    m_title = title;
    ::DialogBoxParamW(g_programInstance, MAKEINTRESOURCEW(IDD_PROGRESS), /*hWndParent=*/nullptr,
                      &CDialogWindow::DialogProcedure,
                      reinterpret_cast<LPARAM>(static_cast<CDialogWindow*>(this)));
    // A window that never came up would leave the worker waiting for it forever.
    if (!m_ready)
        ::SetEvent(m_readyEvent.Get());
    ::WaitForSingleObject(workerThread, INFINITE);
}

void CProgressWindow::SignalExtractionDone()
{
    ::WaitForSingleObject(m_readyEvent.Get(), INFINITE);
    // If m_ready is false here, the event was set by RunProgressWindow after the dialog failed to
    // come up, so there is no window to post to.
    if (m_ready)
        ::PostMessageW(m_window, WM_EXTRACTION_DONE, 0, 0);
    else
        m_finishedEarly = true;
}

bool CProgressWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_EXTRACTION_DONE) {
        if (m_timerId != 0)
            ::KillTimer(m_window, m_timerId);
        m_timerId = 0;
        if (!m_questionShown) {
            ::EndDialog(m_window, 0);
            return true;
        }
        // The question's own message loop delivered it; the answer ends the dialog.
        m_finishedDuringQuestion = true;
    }
    // WM_EXTRACTION_DONE deferred during the question falls through to the base dispatch, which
    // returns false for it.
    return CDialogWindow::HandleMessage(message, wParam, lParam);
}

bool CProgressWindow::HandleInit()
{
    // m_ready is set before the event, so a worker released by the event always sees the window
    // ready and posts instead of marking an early finish.
    m_ready = true;
    // With all ones, the first tick sets the range unless the total is itself all ones.
    m_barRange = ~0ull;
    m_lastPercent = -1;
    ::SetEvent(m_readyEvent.Get());
    m_barWindow = ::GetDlgItem(m_window, IDC_PROGRESS_BAR);
    if (m_iconId >= 0) {
        HICON icon = ::LoadIconW(g_programInstance, MAKEINTRESOURCEW(m_iconId));
        ::SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    }
    // SetTimer returns 0 on failure, which leaves m_timerId 0, so no ticks come and KillTimer is
    // skipped.
    m_timerId = ::SetTimer(m_window, kTimerId, kTimerPeriodMs, /*lpTimerFunc=*/nullptr);
    ::SetWindowTextW(m_window, m_title);
    // exchange clears the flag, so only one of this check and the timer's posts the message.
    if (m_finishedEarly.exchange(false))
        ::PostMessageW(m_window, WM_EXTRACTION_DONE, 0, 0);
    return true;
}

bool CProgressWindow::HandleButton(UINT controlId, LPARAM lParam)
{
    if (controlId != IDCANCEL)
        return CDialogWindow::HandleButton(controlId, lParam);

    const bool wasPaused = m_shared.IsPaused();
    m_shared.SetPaused(true);
    m_questionShown = true;
    const int answer = ::MessageBoxW(m_window, L"Are you sure you want to abort the installation?",
                                     L"Abort Install", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
    m_questionShown = false;
    // The earlier state is restored, not false, so a box opened while paused does not resume the
    // work.
    m_shared.SetPaused(wasPaused);

    // The base sends IDCANCEL to HandleCancel, which requests the stop.
    if (answer == IDYES)
        CDialogWindow::HandleButton(controlId, lParam);
    // The work ended while the question was up: after either answer the window closes, and a
    // stop request no longer changes the work's result.
    if (m_finishedDuringQuestion)
        ::EndDialog(m_window, 0);
    // True after either answer, so the system does not act on the Cancel again.
    return true;
}

void CProgressWindow::HandleCancel()
{
    // No EndDialog here: the window stays until the worker's done message closes it.
    m_shared.RequestStop();
}

void CProgressWindow::HandleClose()
{
    ::EndDialog(m_window, IDCLOSE);
}

bool CProgressWindow::HandleTimer(WPARAM, LPARAM)
{
    // While paused, the bar and the early-finish check both wait for the next tick.
    if (m_shared.IsPaused())
        return true;
    if (m_finishedEarly.exchange(false))
        ::PostMessageW(m_window, WM_EXTRACTION_DONE, 0, 0);
    UINT64 total = 0;
    UINT64 completed = 0;
    m_shared.ReadCounts(total, completed);
    if (total != m_barRange)
        SetBarRange(total);
    SetBarPosition(completed);
    const int percent = ComputePercent(completed, total);
    if (percent == m_lastPercent)
        return true;
    ::SetWindowTextW(m_window, FormatCaption(percent, m_title));
    m_lastPercent = percent;
    return true;
}

void CProgressWindow::SetBarRange(UINT64 total)
{
    m_lastPosition = ~0ull;
    m_barRange = total;
    m_barShift = ComputeBarShift(total);
    ::SendMessageW(m_barWindow, PBM_SETRANGE32, 0, static_cast<LPARAM>(total >> m_barShift));
}

void CProgressWindow::SetBarPosition(UINT64 completed)
{
    if (!IsBarMoveWorthSending(completed, m_lastPosition, m_barRange))
        return;
    ::SendMessageW(m_barWindow, PBM_SETPOS, static_cast<WPARAM>(completed >> m_barShift), 0);
    m_lastPosition = completed;
}

unsigned CProgressWindow::ComputeBarShift(UINT64 total)
{
    unsigned shift = 0;
    // Example: a total of 100000 needs shift 2, since 100000 >> 1 = 50000 is still above 32768 and
    // 100000 >> 2 = 25000 is not.
    while ((total >> shift) > kBarMaximum)
        shift++;
    return shift;
}

bool CProgressWindow::IsBarMoveWorthSending(UINT64 completed, UINT64 lastPosition, UINT64 barRange)
{
    // The subtraction runs only when completed > lastPosition, so it cannot wrap. Example: range
    // 1048576 gives a step of 1024, so a move from 4500 to 5000 is skipped.
    return completed >= barRange || completed <= lastPosition ||
           completed - lastPosition >= (barRange >> 10);
}

int CProgressWindow::ComputePercent(UINT64 completed, UINT64 total)
{
    // Example: 250 of 1000 gives 25; a total of 0 divides by 1.
    return static_cast<int>(completed * 100 / (total == 0 ? 1 : total));
}

CWideString CProgressWindow::FormatCaption(int percent, const CWideString& title)
{
    CWideString caption;
    if (percent < 0) {
        caption += L'-';
        // Negating through int64_t keeps even INT_MIN from overflowing.
        caption += NumberToText(static_cast<uint64_t>(-static_cast<int64_t>(percent)));
    } else {
        caption += NumberToText(static_cast<uint64_t>(percent));
    }
    caption += L"% ";
    caption += title;
    return caption;
}
