/*
 * Checks how CDialogWindow::HandleMessage dispatches messages. CRecordingDialog logs every handler
 * it reaches, and each row of kDispatchCases is sent twice, once with its handler answering true
 * and once false. A second test overrides nothing and checks what the base handlers return. The
 * rows where HandleMessage must report handled even when the handler says false are WM_HELP and
 * the four buttons.
 */
#include "extraction/DialogWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records which handler the base dispatch reached and with what; answers with `m_answer`.
class CRecordingDialog : public CDialogWindow {
public:
    // One entry per handler reached, in order; each dispatch case expects at most one.
    std::vector<std::string> calls;
    // Returned by the bool handlers; the void handlers drop it, so it cannot change their outcome.
    bool m_answer = true;

    bool HandleInit() override { return Record("init"); }
    bool HandleSize(WPARAM wParam, int width, int height) override
    {
        return Record("size " + std::to_string(wParam) + " " + std::to_string(width) + " " +
                      std::to_string(height));
    }
    void HandleHelp() override { Record("help"); }
    void HandleOk() override { Record("ok"); }
    void HandleCancel() override { Record("cancel"); }
    void HandleClose() override { Record("close"); }
    bool HandleNotify(UINT controlId, LPARAM lParam) override
    {
        return Record("notify " + std::to_string(controlId) + " " + std::to_string(lParam));
    }
    bool HandleTimer(WPARAM timerId, LPARAM callback) override
    {
        return Record("timer " + std::to_string(timerId) + " " + std::to_string(callback));
    }

private:
    bool Record(const std::string& call)
    {
        calls.push_back(call);
        return m_answer;
    }
};

// The base handlers of a dialog that overrides nothing.
class CPlainDialog : public CDialogWindow {};

struct CDispatchCase {
    const char* name;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    const char* call;  // nullptr: no handler is reached
    // True for the rows routed to the void handlers (help, ok, cancel, close), whose messages
    // count as handled whatever m_answer is.
    bool handledWhenHandlerSaysFalse;
};

// The size row packs width 640 in the low word and height 480 in the high word. The notify row
// gives controlId only the low 32 bits, 0x64, which is 100. The timer row's 0x55 is 85. Only a
// command with BN_CLICKED in its high word reaches a button handler, so the accelerator and
// notification rows reach none.
const CDispatchCase kDispatchCases[] = {
    {"init", WM_INITDIALOG, 0, 0, "init", false},
    {"size", WM_SIZE, 2, MAKELPARAM(640, 480), "size 2 640 480", false},
    {"notify", WM_NOTIFY, 0x1234567800000064ull, 77, "notify 100 77", false},
    {"help", WM_HELP, 0, 0, "help", true},
    {"timer", WM_TIMER, 3, 0x55, "timer 3 85", false},
    {"ok button", WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 9, "ok", true},
    {"cancel button", WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 9, "cancel", true},
    {"close button", WM_COMMAND, MAKEWPARAM(IDCLOSE, BN_CLICKED), 9, "close", true},
    {"help button", WM_COMMAND, MAKEWPARAM(IDHELP, BN_CLICKED), 9, "help", true},
    {"other button", WM_COMMAND, MAKEWPARAM(100, BN_CLICKED), 9, nullptr, false},
    {"accelerator", WM_COMMAND, MAKEWPARAM(IDCANCEL, 1), 9, nullptr, false},
    {"notification", WM_COMMAND, MAKEWPARAM(IDOK, BN_SETFOCUS), 9, nullptr, false},
    {"paint", WM_PAINT, 0, 0, nullptr, false},
    {"close box", WM_CLOSE, 0, 0, nullptr, false},
};

}  // namespace

// Each message reaches its handler with the right arguments, and the handler's answer (or the
// fixed answer of WM_HELP and the buttons) is what HandleMessage returns.
TEST(DialogWindowTest, DispatchesMessagesToHandlers)
{
    for (const CDispatchCase& c : kDispatchCases) {
        SCOPED_TRACE(c.name);
        // Running both answers tells a passed-through answer apart from a fixed one.
        for (bool answer : {true, false}) {
            CRecordingDialog dialog;
            dialog.m_answer = answer;
            const bool handled = dialog.HandleMessage(c.message, c.wParam, c.lParam);
            if (c.call == nullptr) {
                EXPECT_TRUE(dialog.calls.empty());
                EXPECT_FALSE(handled);
                continue;
            }
            // ASSERT ends this case before the handled check if the wrong handler ran.
            ASSERT_EQ(dialog.calls, std::vector<std::string>{c.call});
            EXPECT_EQ(handled, answer || c.handledWhenHandlerSaysFalse);
        }
    }
}

// The base handlers: init handled, size, notify and timer not, buttons 1, 2, 8, 9 handled.
TEST(DialogWindowTest, BaseHandlersAnswer)
{
    CPlainDialog dialog;
    // No window has been created, so the handle is still null.
    EXPECT_EQ(dialog.Window(), nullptr);
    EXPECT_TRUE(dialog.HandleMessage(WM_INITDIALOG, 0, 0));
    EXPECT_FALSE(dialog.HandleMessage(WM_SIZE, 0, 0));
    EXPECT_FALSE(dialog.HandleMessage(WM_NOTIFY, 0, 0));
    EXPECT_FALSE(dialog.HandleMessage(WM_TIMER, 3, 0));
    EXPECT_TRUE(dialog.HandleMessage(WM_HELP, 0, 0));
    for (UINT id : {IDOK, IDCANCEL, IDCLOSE, IDHELP})
        EXPECT_TRUE(dialog.HandleButton(id, 0)) << id;
    // Only IDOK, IDCANCEL, IDCLOSE and IDHELP (1, 2, 8, 9) are handled; every other id falls
    // through.
    for (UINT id : {0u, 3u, 7u, 10u, 100u})
        EXPECT_FALSE(dialog.HandleButton(id, 0)) << id;
}
