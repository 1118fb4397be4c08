// A setup program for the end-to-end checks of the launch: it tells what the installer handed it
// and shows the installer waits for it.
//
// It appends one UTF-8 line to the file named by VELLICOR_PROBE_LOG: "start", its own module path,
// its command line and its current folder, separated by tabs. Unless VELLICOR_PROBE_QUIET is set
// it then shows a window for VELLICOR_PROBE_MS milliseconds (default 1500), so that the launcher
// has a window to bring to the front; with it set it sleeps as long without any window. Last it
// appends "end" with whether its current folder still exists, so a launcher that did not wait is
// caught: its run ends before that line. Its exit code is 7, which the launcher never passes on.
#include <windows.h>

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

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    wchar_t module[MAX_PATH + 1];
    const DWORD moduleLength = GetModuleFileNameW(nullptr, module, MAX_PATH + 1);
    const std::wstring folder = CurrentFolder();
    AppendLine("start\t" + ToUtf8(std::wstring(module, moduleLength)) + "\t" +
               ToUtf8(GetCommandLineW()) + "\t" + ToUtf8(folder));

    const std::wstring delay = Variable(L"VELLICOR_PROBE_MS");
    const UINT milliseconds = delay.empty() ? 1500 : std::wcstoul(delay.c_str(), nullptr, 10);
    if (Variable(L"VELLICOR_PROBE_QUIET").empty())
        ShowWindowFor(instance, milliseconds);
    else
        Sleep(milliseconds);

    const DWORD attributes = GetFileAttributesW(folder.c_str());
    const bool folderExists = attributes != INVALID_FILE_ATTRIBUTES &&
                              (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    AppendLine(std::string("end\tfolder ") + (folderExists ? "present" : "missing"));
    return 7;
}
