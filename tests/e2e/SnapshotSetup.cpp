// A setup program for the end-to-end checks: while the installer waits for it, it copies every
// file of its current folder (the installer's temporary folder) into the folder named by
// VELLICOR_SNAPSHOT and lists every entry there with its attributes and last-write time, so that
// the checks see the extracted files as they were while the setup program ran.
//
// listing.txt, UTF-8, one line per entry: kind (F or D), attributes and last-write time as
// hexadecimal numbers, and the path relative to the current folder, separated by tabs. The first
// line is "folder", a tab and the current folder itself. The copies go to files\<path>.
#include <windows.h>

#include <string>

#include "ProbeText.h"

namespace {

std::string Hex(unsigned long long value)
{
    char text[32];
    wsprintfA(text, "%08lX%08lX", static_cast<unsigned long>(value >> 32),
              static_cast<unsigned long>(value & 0xFFFFFFFFu));
    return text;
}

bool CopyBytes(const std::wstring& from, const std::wstring& to)
{
    HANDLE in = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return false;
    HANDLE out = CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = out != INVALID_HANDLE_VALUE;
    static char buffer[1 << 16];
    while (ok) {
        DWORD got = 0;
        if (!ReadFile(in, buffer, sizeof(buffer), &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        DWORD written = 0;
        ok = WriteFile(out, buffer, got, &written, nullptr) && written == got;
    }
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    CloseHandle(in);
    return ok;
}

// Lists and copies everything below `relative` (empty or ending with a backslash).
bool Walk(const std::wstring& relative, const std::wstring& target, std::string& listing)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((relative + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    bool ok = true;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::wstring path = relative + name;
        const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const unsigned long long time =
            (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
            data.ftLastWriteTime.dwLowDateTime;
        listing += std::string(folder ? "D" : "F") + "\t" + Hex(data.dwFileAttributes) + "\t" +
                   Hex(time) + "\t" + ToUtf8(path) + "\n";
        if (folder) {
            ok = CreateDirectoryW((target + path).c_str(), nullptr) && ok;
            ok = Walk(path + L"\\", target, listing) && ok;
        } else {
            ok = CopyBytes(path, target + path) && ok;
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return ok;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    wchar_t snapshot[MAX_PATH * 2];
    const DWORD length = GetEnvironmentVariableW(L"VELLICOR_SNAPSHOT", snapshot, MAX_PATH * 2);
    if (length == 0 || length >= MAX_PATH * 2)
        return 2;
    const std::wstring root = std::wstring(snapshot) + L"\\";
    const std::wstring target = root + L"files\\";
    CreateDirectoryW(root.c_str(), nullptr);
    if (!CreateDirectoryW(target.c_str(), nullptr))
        return 3;

    wchar_t folder[MAX_PATH * 2];
    const DWORD folderLength = GetCurrentDirectoryW(MAX_PATH * 2, folder);
    std::string listing = "folder\t" + ToUtf8(std::wstring(folder, folderLength)) + "\n";
    const bool ok = Walk(L"", target, listing);

    // Written last, so that its presence says the copies are complete.
    HANDLE file = CreateFileW((root + L"listing.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 4;
    DWORD written = 0;
    WriteFile(file, listing.data(), static_cast<DWORD>(listing.size()), &written, nullptr);
    CloseHandle(file);
    return ok ? 0 : 5;
}
