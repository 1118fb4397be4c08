// A setup program for the end-to-end tables of tests/e2e/test_verification.py: it tells that it
// was started and whether the files it was started with can still be changed while it runs.
//
// It appends UTF-8 lines to the file named by VELLICOR_PROBE_LOG, fields separated by tabs:
// "start" and its current folder; then, for every file below that folder, "try", the file's
// path relative to the folder, and "write", "delete" and "read", each followed by ":ok" when an
// open of the file for that access (sharing everything) succeeded, else ":" and the Windows
// error number. It ends with exit code 0.
#include <windows.h>

#include <string>

#include "ProbeText.h"

namespace {

void AppendLine(const std::string& line)
{
    wchar_t path[1024];
    const DWORD length = GetEnvironmentVariableW(L"VELLICOR_PROBE_LOG", path, 1024);
    if (length == 0 || length >= 1024)
        return;
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const std::string record = line + "\n";
    DWORD written = 0;
    WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(file);
}

std::string TryOpen(const std::wstring& path, DWORD access)
{
    HANDLE file = CreateFileW(path.c_str(), access,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ":" + std::to_string(GetLastError());
    CloseHandle(file);
    return ":ok";
}

// Tries every file below `relative` (empty or ending with a backslash).
void TryFiles(const std::wstring& relative)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((relative + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::wstring path = relative + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            TryFiles(path + L"\\");
            continue;
        }
        AppendLine("try\t" + ToUtf8(path) + "\twrite" + TryOpen(path, GENERIC_WRITE) + "\tdelete" +
                   TryOpen(path, DELETE) + "\tread" + TryOpen(path, GENERIC_READ));
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, folder);
    AppendLine("start\t" + ToUtf8(std::wstring(folder, length <= MAX_PATH ? length : 0)));
    TryFiles(L"");
    return 0;
}
