/*
 * Routes each message of a dialog to its CDialogWindow object. The static procedure binds the
 * object to the window on WM_INITDIALOG and forwards from then on. HandleMessage splits messages
 * into virtual handlers whose defaults do nothing or report the message unhandled. WM_COMMAND
 * passes through HandleCommandRaw and HandleCommand to HandleButton, which turns the standard
 * button ids into HandleOk, HandleCancel, HandleClose and HandleHelp.
 */
#include "extraction/DialogWindow.h"

INT_PTR CALLBACK CDialogWindow::DialogProcedure(HWND window, UINT message, WPARAM wParam,
                                                LPARAM lParam)
{
    // An lParam of 0 binds nothing, so every message of that dialog then gets FALSE.
    if (message == WM_INITDIALOG && lParam != 0) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, lParam);
        reinterpret_cast<CDialogWindow*>(lParam)->m_window = window;
    }
    // Messages that come before WM_INITDIALOG, such as WM_SETFONT, find no object yet and get
    // FALSE, the default handling.
    auto* dialog = reinterpret_cast<CDialogWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (dialog == nullptr)
        return FALSE;
    // An exception must not unwind through the system's dialog code.
    try {
        // For WM_INITDIALOG, TRUE also lets the system give the default control the focus.
        return dialog->HandleMessage(message, wParam, lParam) ? TRUE : FALSE;
    } catch (...) {
        return TRUE;
    }
}

bool CDialogWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SIZE:
        // wParam is the kind of resize; the low and high words of lParam are the new client width
        // and height.
        return HandleSize(wParam, LOWORD(lParam), HIWORD(lParam));
    case WM_NOTIFY:
        return HandleNotify(static_cast<UINT>(wParam), lParam);
    case WM_HELP:
        HandleHelp();
        return true;
    case WM_INITDIALOG:
        return HandleInit();
    case WM_COMMAND:
        return HandleCommandRaw(wParam, lParam);
    case WM_TIMER:
        return HandleTimer(wParam, lParam);
    default:
        return false;
    }
}

bool CDialogWindow::HandleInit()
{
    return true;
}

bool CDialogWindow::HandleCommand(UINT code, UINT controlId, LPARAM lParam)
{
    if (code != 0)
        return false;
    return HandleButton(controlId, lParam);
}

bool CDialogWindow::HandleCommandRaw(WPARAM wParam, LPARAM lParam)
{
    // The high word of wParam is the notification code and the low word is the control id.
    return HandleCommand(HIWORD(wParam), LOWORD(wParam), lParam);
}

bool CDialogWindow::HandleSize(WPARAM, int, int)
{
    return false;
}

void CDialogWindow::HandleHelp()
{
}

bool CDialogWindow::HandleButton(UINT controlId, LPARAM)
{
    switch (controlId) {
    case IDOK:
        HandleOk();
        return true;
    case IDCANCEL:
        HandleCancel();
        return true;
    case IDCLOSE:
        HandleClose();
        return true;
    case IDHELP:
        HandleHelp();
        return true;
    default:
        return false;
    }
}

void CDialogWindow::HandleOk()
{
}

void CDialogWindow::HandleCancel()
{
}

void CDialogWindow::HandleClose()
{
}

bool CDialogWindow::HandleNotify(UINT, LPARAM)
{
    return false;
}

bool CDialogWindow::HandleTimer(WPARAM, LPARAM)
{
    return false;
}
