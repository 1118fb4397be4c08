#include "launcher/SetupProgram.h"

#include <shellapi.h>

#include <vector>

#include "launcher/Messages.h"
#include "platform/WinHandle.h"

namespace {

void ShowUnlessAssumeYes(const CSetupLaunch& launch, const wchar_t* text)
{
    if (!launch.assumeYes)
        ShowInstallerError(text);
}

int OpenThroughShell(const CSetupLaunch& launch)
{
    static_assert(sizeof(SHELLEXECUTEINFOW) == 112, "the shell takes the 112-byte record");
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.nShow = SW_SHOWNORMAL;
    info.lpVerb = NeedsElevation(launch.executeFile) ? L"runas" : nullptr;
    info.lpFile = launch.executeFile;
    const CWideString parameters = JoinParameters(launch.executeParameters, launch.arguments);
    info.lpParameters = parameters.IsEmpty() ? nullptr : parameters.Ptr();

    // FALSE also covers an elevation prompt the user declined: no message then.
    if (!::ShellExecuteExW(&info))
        return 1;
    CWinHandle process(info.hProcess);
    if (reinterpret_cast<INT_PTR>(info.hInstApp) <= 32) {
        ShowUnlessAssumeYes(launch, L"Vellicor Installer could not be started");
        return 1;
    }
    WaitForSetupProgram(process.Get());
    return 0;
}

int StartCommandLine(const CSetupLaunch& launch)
{
    CWideString runProgram = launch.runProgram;
    if (runProgram.IsEmpty()) {
        runProgram = L"setup.exe";
        const DWORD attributes = ::GetFileAttributesW(runProgram);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            ShowUnlessAssumeYes(launch, L"Can not find setup.exe");
            return 1;
        }
    }
    CWideString programForMessage;
    const CWideString commandLine = BuildRunCommandLine(launch.directoryPrefix, runProgram,
                                                        launch.tempFolder, launch.arguments,
                                                        programForMessage);

    static_assert(sizeof(STARTUPINFOW) == 104, "the process start takes the 104-byte record");
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    // CreateProcessW may write into the command line, so it gets a copy of its own.
    std::vector<wchar_t> writable(commandLine.Ptr(), commandLine.Ptr() + commandLine.Len() + 1);
    const BOOL ok = ::CreateProcessW(nullptr, writable.data(), nullptr, nullptr,
                                     /*bInheritHandles=*/FALSE, /*dwCreationFlags=*/0, nullptr,
                                     nullptr, &startup, &started);
    if (!ok) {
        const DWORD error = ::GetLastError();
        if (!launch.assumeYes) {
            CWideString text = DescribeSystemError(error);
            const int placeholder = text.Find(L"%1");
            if (placeholder >= 0) {
                text.Delete(static_cast<uint32_t>(placeholder), 2);
                text.Insert(static_cast<uint32_t>(placeholder), programForMessage);
            }
            ShowInstallerError(text);
        }
        return 1;
    }
    CWinHandle thread(started.hThread);
    thread.Reset();
    CWinHandle process(started.hProcess);
    WaitForSetupProgram(process.Get());
    return 0;
}

}  // namespace

bool NeedsElevation(const CWideString& executeFile)
{
    const int dot = executeFile.ReverseFind(L'.');
    if (dot <= 0)
        return false;
    return EqualsNoCase(executeFile.Ptr() + dot, L".exe");
}

CWideString JoinParameters(const CWideString& parameters, const CWideString& arguments)
{
    CWideString joined = parameters;
    if (!arguments.IsEmpty()) {
        joined.AppendSpaceIfNotEmpty();
        joined += arguments;
    }
    return joined;
}

CWideString BuildRunCommandLine(const CWideString& prefix, const CWideString& runProgram,
                                const CWideString& tempFolder, const CWideString& arguments,
                                CWideString& programForMessage)
{
    CWideString program = runProgram;
    program.Replace(L"%%T\\", (tempFolder + L'\\').Ptr());
    programForMessage = program;
    program.Replace(L"%%T", tempFolder);
    if (!arguments.IsEmpty()) {
        program.AppendSpace();
        program += arguments;
    }
    return prefix + program;
}

BOOL CALLBACK FindWindowOfProcess(HWND window, LPARAM lParam)
{
    CWindowSearch* search = reinterpret_cast<CWindowSearch*>(lParam);
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    if (processId != search->processId)
        return TRUE;
    search->window = window;
    return FALSE;
}

void WaitForSetupProgram(HANDLE process)
{
    if (process == nullptr)
        return;
    CWindowSearch search;
    for (;;) {
        search.processId = ::GetProcessId(process);
        search.window = nullptr;
        ::AllowSetForegroundWindow(search.processId);
        ::EnumWindows(FindWindowOfProcess, reinterpret_cast<LPARAM>(&search));
        if (search.window != nullptr)
            break;
        // A program that ends without ever showing a window would otherwise be searched for
        // forever.
        if (::WaitForSingleObject(process, 100) != WAIT_TIMEOUT)
            break;
    }
    if (search.window != nullptr) {
        ::SetForegroundWindow(search.window);
        ::SetActiveWindow(search.window);
    }
    ::WaitForSingleObject(process, INFINITE);
}

int RunSetupProgram(const CSetupLaunch& launch)
{
    if (!launch.executeFile.IsEmpty())
        return OpenThroughShell(launch);
    return StartCommandLine(launch);
}
