/*
 * Records the running case in shared globals and turns a crash, std::terminate or abort into one
 * "crash" line in the event log, then ends the process with exit code 3. Install must run once
 * first: it sets the timer frequency, the wake-up event and the handlers, and starts the watchdog
 * thread. SetCase and SetRoad only store values that a later crash or watchdog event reads. Arm
 * stamps a start time so the watchdog can report "slow" once and "hang" with exit code 4; Disarm
 * stops it and returns the elapsed milliseconds.
 */
#include "fuzz/CrashGuard.h"

#include <csignal>
#include <cstdio>
#include <exception>

#include "fuzz/EventLog.h"
#include "fuzz/ProcessHooks.h"
#include "fuzz/StackTrace.h"

namespace NCrashGuard {

namespace {

// These are written by the main thread and read by the watchdog and the crash handlers on other
// threads, hence volatile; -1 means no numbered case.
volatile int64_t g_case = -1;
volatile bool g_window = false;
volatile bool g_dat = false;
const char* volatile g_label = "";
DWORD g_mainThread = 0;
// The event is auto-reset, so each Arm or Disarm wakes the watchdog at once instead of after its
// 200 ms wait.
HANDLE g_armed = nullptr;  // set when a case is armed or disarmed
LARGE_INTEGER g_frequency;
volatile LONGLONG g_start = 0;
volatile DWORD g_slowMs = 0;
volatile DWORD g_hangMs = 0;
volatile bool g_watching = false;
// The buffer is static so a crash can format its line without a heap buffer.
char g_crashText[8192];

void WriteCrash(const char* what, const char* code, const char* stack)
{
    const int length = std::snprintf(
        g_crashText, sizeof(g_crashText),
        "{\"event\":\"crash\",\"case\":%lld,\"label\":\"%s\",\"what\":\"%s\",\"code\":\"%s\","
        "\"base\":\"0x%p\",\"window\":%d,\"dat\":%d,\"stack\":\"%s\"}",
        static_cast<long long>(g_case), g_label, what, code,
        reinterpret_cast<void*>(ImageLoadAddress()), g_window ? 1 : 0, g_dat ? 1 : 0, stack);
    // snprintf returns the length the whole line would need. When that reaches the buffer size the
    // text was cut, and only the sizeof - 1 bytes the buffer holds are written.
    if (length > 0)
        WriteEventText(g_crashText, static_cast<size_t>(length) < sizeof(g_crashText)
                                        ? static_cast<size_t>(length)
                                        : sizeof(g_crashText) - 1);
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* information)
{
    static char stack[2048];
    static char code[64];
    StackOfContextInto(*information->ContextRecord, stack, sizeof(stack));
    std::snprintf(code, sizeof(code), "0x%08lx at %p",
                  static_cast<unsigned long>(information->ExceptionRecord->ExceptionCode),
                  information->ExceptionRecord->ExceptionAddress);
    WriteCrash("exception", code, stack);
    ::TerminateProcess(::GetCurrentProcess(), 3);
    // This is never reached, because the process has already ended with exit code 3.
    return EXCEPTION_EXECUTE_HANDLER;
}

void OnTerminate()
{
    static char stack[1024];
    CaptureStack(1, stack, sizeof(stack));
    WriteCrash("terminate", "std::terminate", stack);
    ::TerminateProcess(::GetCurrentProcess(), 3);
}

void OnAbort(int)
{
    static char stack[1024];
    CaptureStack(1, stack, sizeof(stack));
    WriteCrash("abort", "SIGABRT", stack);
    ::TerminateProcess(::GetCurrentProcess(), 3);
}

double Elapsed()
{
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    // Gives milliseconds since Arm: with a frequency of 10,000,000 ticks per second, 25,000,000
    // ticks give 2500 ms.
    return static_cast<double>(now.QuadPart - g_start) * 1000.0 /
           static_cast<double>(g_frequency.QuadPart);
}

// The stacks of the main thread and of every thread the program started, each suspended while
// it is read.
std::string ThreadStacks()
{
    std::vector<DWORD> threads = NProcessHooks::LiveThreadIds();
    threads.insert(threads.begin(), g_mainThread);
    std::string text;
    static char stack[2048];
    for (DWORD id : threads) {
        HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, id);
        if (thread == nullptr)
            continue;
        // The buffer is cleared for each thread so that a thread whose context cannot be read
        // shows an empty stack, not the previous thread's.
        stack[0] = 0;
        if (::SuspendThread(thread) != static_cast<DWORD>(-1)) {
            CONTEXT context{};
            context.ContextFlags = CONTEXT_FULL;
            if (::GetThreadContext(thread, &context))
                StackOfContextInto(context, stack, sizeof(stack));
            ::ResumeThread(thread);
        }
        ::CloseHandle(thread);
        text += (text.empty() ? "" : " | ") + std::to_string(id) + ": " + stack;
    }
    return text;
}

DWORD WINAPI Watchdog(void*)
{
    bool slowReported = false;
    for (;;) {
        ::WaitForSingleObject(g_armed, 200);
        if (!g_watching) {
            // The flag is cleared while idle so that each armed case may report slow once.
            slowReported = false;
            continue;
        }
        const double elapsed = Elapsed();
        if (!slowReported && elapsed > g_slowMs) {
            slowReported = true;
            WriteEvent(CEvent("slow")
                           .Add("case", static_cast<int64_t>(g_case))
                           .Add("label", g_label)
                           .Add("ms", elapsed)
                           .Add("base", std::to_string(ImageLoadAddress()))
                           .Add("stacks", ThreadStacks()));
        }
        // g_watching is read again because writing the slow event takes time, and a case disarmed
        // meanwhile must not be ended as a hang.
        if (elapsed > g_hangMs && g_watching) {
            WriteEvent(CEvent("hang")
                           .Add("case", static_cast<int64_t>(g_case))
                           .Add("label", g_label)
                           .Add("ms", elapsed)
                           .Add("base", std::to_string(ImageLoadAddress()))
                           .Add("stacks", ThreadStacks()));
            ::TerminateProcess(::GetCurrentProcess(), 4);
        }
    }
}

}  // namespace

void Install()
{
    g_mainThread = ::GetCurrentThreadId();
    ::QueryPerformanceFrequency(&g_frequency);
    // The event is created before the watchdog starts, since the watchdog waits on it from its
    // first pass.
    g_armed = ::CreateEventW(nullptr, /*bManualReset=*/FALSE, FALSE, nullptr);
    ::SetUnhandledExceptionFilter(OnUnhandledException);
    std::set_terminate(OnTerminate);
    std::signal(SIGABRT, OnAbort);
    ::CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr);
}

void SetCase(int64_t caseNumber, const char* label)
{
    g_case = caseNumber;
    g_label = label;
}

void SetRoad(bool window, bool dat)
{
    g_window = window;
    g_dat = dat;
}

void Arm(DWORD slowMs, DWORD hangMs)
{
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    g_start = now.QuadPart;
    g_slowMs = slowMs;
    g_hangMs = hangMs;
    // This is set last, after the start time and limits, so the watchdog never measures against an
    // earlier case's start.
    g_watching = true;
    ::SetEvent(g_armed);
}

double Disarm()
{
    // The flag is cleared before the time is read, so the watchdog stops judging this case.
    g_watching = false;
    const double elapsed = Elapsed();
    ::SetEvent(g_armed);
    return elapsed;
}

}  // namespace NCrashGuard
