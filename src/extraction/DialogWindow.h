// The base of the program's modal dialogs.
#pragma once

#include <windows.h>

// A dialog's object: the window procedure finds it through the window's user data, so no global
// holds dialog state. Handlers run on the thread that runs the dialog. Derived classes override
// the handlers they need; a handler's true means the message was handled.
class CDialogWindow {
public:
    CDialogWindow() = default;
    CDialogWindow(const CDialogWindow&) = delete;
    CDialogWindow& operator=(const CDialogWindow&) = delete;
    virtual ~CDialogWindow() = default;

    // The one dialog procedure of all dialogs; DialogBoxParamW gets the object (as a
    // CDialogWindow*) as its lParam. On WM_INITDIALOG it stores the object in GWLP_USERDATA and
    // the window handle in the object; every message goes to the stored object's HandleMessage
    // (FALSE while there is none). An exception from a handler is caught and counts as handled.
    static INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);

    // The dialog's window; null until the dialog is initialised, kept after it has ended.
    HWND Window() const { return m_window; }

    // Dispatches WM_SIZE, WM_NOTIFY, WM_HELP (then true), WM_INITDIALOG, WM_COMMAND and
    // WM_TIMER to the handlers below; every other message returns false.
    virtual bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    // Returns true.
    virtual bool HandleInit();
    // Code 0 (a button or menu) goes to HandleButton; any other code returns false.
    virtual bool HandleCommand(UINT code, UINT controlId, LPARAM lParam);
    // HandleCommand with the high word of wParam, its low word and lParam.
    virtual bool HandleCommandRaw(WPARAM wParam, LPARAM lParam);
    // Returns false.
    virtual bool HandleSize(WPARAM wParam, int width, int height);
    // Does nothing.
    virtual void HandleHelp();
    // Id 1 HandleOk, 2 HandleCancel, 8 HandleClose, 9 HandleHelp, each then true; others false.
    virtual bool HandleButton(UINT controlId, LPARAM lParam);
    // Do nothing.
    virtual void HandleOk();
    virtual void HandleCancel();
    virtual void HandleClose();
    // Returns false.
    virtual bool HandleNotify(UINT controlId, LPARAM lParam);
    // Returns false.
    virtual bool HandleTimer(WPARAM timerId, LPARAM callback);

protected:
    HWND m_window = nullptr;
};
