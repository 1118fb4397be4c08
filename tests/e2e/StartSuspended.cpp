// A helper of the end-to-end checks of tests/e2e/test_program_file.py, in two modes.
//
// "start READY GO PROGRAM [ARGUMENTS...]": starts PROGRAM with the ARGUMENTS suspended
// (CreateProcessW with CREATE_SUSPENDED: the image is mapped, none of its code has run), creates
// the file READY, waits until the file GO exists (at most two minutes), lets the program run and
// waits for it. Its exit code is the program's; 90 when the program cannot be started, 91 when
// GO never came.
//
// "try PATH REPORT": tries what another program could do to the file PATH through Windows and
// writes one line to the file REPORT: "rename=R write=W delete=D", each the Windows error
// number of the attempt (0 when it succeeded): a rename to PATH.moved (MoveFileExW), an open for
// writing sharing everything, and DeleteFileW.
#include <windows.h>

#include <string>

namespace {

bool Exists(const wchar_t* path)
{
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

void WriteText(const wchar_t* path, const std::string& text)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

std::wstring Quoted(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

int Start(int count, wchar_t** arguments)
{
    const wchar_t* ready = arguments[2];
    const wchar_t* go = arguments[3];
    std::wstring commandLine = Quoted(arguments[4]);
    for (int i = 5; i < count; i++)
        commandLine += L" " + std::wstring(arguments[i]);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(arguments[4], &commandLine[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &started))
        return 90;
    WriteText(ready, "suspended\n");
    int code = 91;
    for (int waited = 0; waited < 120000; waited += 50) {
        if (Exists(go)) {
            ResumeThread(started.hThread);
            WaitForSingleObject(started.hProcess, INFINITE);
            DWORD exitCode = 0;
            GetExitCodeProcess(started.hProcess, &exitCode);
            code = static_cast<int>(exitCode);
            break;
        }
        Sleep(50);
    }
    if (code == 91)
        TerminateProcess(started.hProcess, 91);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return code;
}

DWORD ErrorOf(BOOL ok)
{
    return ok ? 0 : GetLastError();
}

int Try(const wchar_t* path, const wchar_t* report)
{
    const std::wstring moved = std::wstring(path) + L".moved";
    const DWORD rename = ErrorOf(MoveFileExW(path, moved.c_str(), MOVEFILE_REPLACE_EXISTING));
    HANDLE file = CreateFileW(path, GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD write = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    const DWORD remove = ErrorOf(DeleteFileW(path));
    WriteText(report, "rename=" + std::to_string(rename) + " write=" + std::to_string(write) +
                          " delete=" + std::to_string(remove) + "\n");
    return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr)
        return 92;
    if (count >= 5 && std::wstring(arguments[1]) == L"start")
        return Start(count, arguments);
    if (count == 4 && std::wstring(arguments[1]) == L"try")
        return Try(arguments[2], arguments[3]);
    return 92;
}
