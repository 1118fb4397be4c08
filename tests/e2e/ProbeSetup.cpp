// A setup program for the end-to-end checks of the launch: it tells what the installer handed it
// and shows the installer waits for it.
//
// It appends UTF-8 lines to the file named by VELLICOR_PROBE_LOG, fields separated by tabs:
// "start", its own module path, its command line and its current folder; "args" and the
// arguments as CommandLineToArgvW splits its command line (after its own name); then "dacl" and the
// DACL of its current folder as read back with GetSecurityInfo (SDDL); with VELLICOR_PROBE_CHECK
// set to a path relative to its current folder, "check", that path and the file's size (or
// "missing"), looked up through the extended form so that any length works. Unless
// VELLICOR_PROBE_QUIET is set it then shows a window for VELLICOR_PROBE_MS milliseconds (default
// 1500), so that the launcher has a window to bring to the front; with it set it sleeps as long
// without any window. Last it appends "end", whether its current folder still exists and the
// time in seconds since 1970, so a launcher that did not wait is caught: its run ends before
// that line. Its exit code is VELLICOR_PROBE_EXIT (default 7).
//
// With VELLICOR_PROBE_HOLD set to "<path relative to the current folder>:<milliseconds>" it
// starts a copy of itself that creates that file and keeps it open without any sharing for that
// long, and ends only once the file is held: the hold outlives the setup program.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cwchar>
#include <string>

#include "ProbeText.h"

namespace {

std::wstring Variable(const wchar_t* name)
{
    wchar_t value[1024];
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    if (length == 0 || length >= 1024)
        return std::wstring();
    return std::wstring(value, length);
}

void AppendLine(const std::string& line)
{
    const std::wstring path = Variable(L"VELLICOR_PROBE_LOG");
    if (path.empty())
        return;
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const std::string record = line + "\n";
    DWORD written = 0;
    WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(file);
}

std::wstring CurrentFolder()
{
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, folder);
    return length > 0 && length <= MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

std::string FolderDacl(const std::wstring& folder)
{
    HANDLE handle = CreateFileW(folder.c_str(), READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return "unreadable";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    std::string text = "unreadable";
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                        nullptr, &descriptor) == ERROR_SUCCESS) {
        LPWSTR sddl = nullptr;
        if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
                descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr)) {
            text = ToUtf8(sddl);
            LocalFree(sddl);
        }
        LocalFree(descriptor);
    }
    CloseHandle(handle);
    return text;
}

std::string FileSize(const std::wstring& folder, const std::wstring& relative)
{
    const std::wstring path = L"\\\\?\\" + folder + L"\\" + relative;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return "missing";
    return std::to_string((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) |
                          data.nFileSizeLow);
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER) {
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Shows a window for `milliseconds`.
void ShowWindowFor(HINSTANCE instance, UINT milliseconds)
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"VellicorProbeSetup";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Vellicor Probe Setup",
                                  WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300, 100, nullptr,
                                  nullptr, instance, nullptr);
    if (window == nullptr)
        return;
    SetTimer(window, 1, milliseconds, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

std::string SecondsSince1970()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) |
                                     now.dwLowDateTime;
    const unsigned long long unixTicks = ticks - 116444736000000000ULL;  // 100 ns since 1601
    char text[64];
    wsprintfA(text, "%lu.%03lu", static_cast<unsigned long>(unixTicks / 10000000ULL),
              static_cast<unsigned long>((unixTicks / 10000ULL) % 1000ULL));
    return text;
}

// The copy that holds a file: "--hold <event name> <path> <milliseconds>".
int HoldFile(int argc, wchar_t** argv)
{
    if (argc < 5)
        return 2;
    HANDLE file = CreateFileW(argv[3], GENERIC_READ | GENERIC_WRITE, /*dwShareMode=*/0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    if (ready != nullptr) {
        SetEvent(ready);
        CloseHandle(ready);
    }
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    Sleep(std::wcstoul(argv[4], nullptr, 10));
    CloseHandle(file);
    return 0;
}

// Starts the holder for VELLICOR_PROBE_HOLD and waits until it holds the file.
void StartHolder(const std::wstring& folder, const std::wstring& hold)
{
    const size_t colon = hold.rfind(L':');
    if (colon == std::wstring::npos)
        return;
    const std::wstring eventName = L"VellicorProbeHold" + std::to_wstring(GetCurrentProcessId());
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    wchar_t module[MAX_PATH + 1];
    const DWORD moduleLength = GetModuleFileNameW(nullptr, module, MAX_PATH + 1);
    std::wstring command = L"\"" + std::wstring(module, moduleLength) + L"\" --hold " + eventName +
                           L" \"" + folder + L"\\" + hold.substr(0, colon) + L"\" " +
                           hold.substr(colon + 1);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &started)) {
        HANDLE waits[] = {ready, started.hProcess};
        WaitForMultipleObjects(2, waits, FALSE, 30000);
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
    CloseHandle(ready);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv != nullptr && argc > 1 && std::wstring(argv[1]) == L"--hold")
        return HoldFile(argc, argv);

    wchar_t module[MAX_PATH + 1];
    const DWORD moduleLength = GetModuleFileNameW(nullptr, module, MAX_PATH + 1);
    const std::wstring folder = CurrentFolder();
    AppendLine("start\t" + ToUtf8(std::wstring(module, moduleLength)) + "\t" +
               ToUtf8(GetCommandLineW()) + "\t" + ToUtf8(folder));
    std::string arguments = "args";
    for (int i = 1; argv != nullptr && i < argc; i++)
        arguments += "\t" + ToUtf8(argv[i]);
    AppendLine(arguments);
    AppendLine("dacl\t" + FolderDacl(folder));
    const std::wstring check = Variable(L"VELLICOR_PROBE_CHECK");
    if (!check.empty())
        AppendLine("check\t" + ToUtf8(check) + "\t" + FileSize(folder, check));

    const std::wstring delay = Variable(L"VELLICOR_PROBE_MS");
    const UINT milliseconds = delay.empty() ? 1500 : std::wcstoul(delay.c_str(), nullptr, 10);
    if (Variable(L"VELLICOR_PROBE_QUIET").empty())
        ShowWindowFor(instance, milliseconds);
    else
        Sleep(milliseconds);

    const std::wstring hold = Variable(L"VELLICOR_PROBE_HOLD");
    if (!hold.empty())
        StartHolder(folder, hold);

    const DWORD attributes = GetFileAttributesW(folder.c_str());
    const bool folderExists = attributes != INVALID_FILE_ATTRIBUTES &&
                              (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    AppendLine(std::string("end\tfolder ") + (folderExists ? "present" : "missing") + "\t" +
               SecondsSince1970());
    const std::wstring exitCode = Variable(L"VELLICOR_PROBE_EXIT");
    return exitCode.empty() ? 7 : static_cast<int>(std::wcstoul(exitCode.c_str(), nullptr, 10));
}
