// Another process holding a file, the way a virus scanner or a lingering child of the setup
// program holds one while the clean-up runs.
#pragma once

#include <windows.h>

#include <string>

// Starts this program again as "hold FILE MS EVENT": it opens `path` without any sharing,
// signals that it holds it, keeps it for `milliseconds` and ends. The destructor waits for it
// to end (at most a minute).
class CLockHolder {
public:
    CLockHolder() = default;
    CLockHolder(const CLockHolder&) = delete;
    CLockHolder& operator=(const CLockHolder&) = delete;
    ~CLockHolder();

    // True once the other process holds the file.
    bool Start(const std::wstring& path, DWORD milliseconds);
    // Waits until the other process has let go and ended.
    void WaitEnded();

private:
    HANDLE m_process = nullptr;
};

// The body of "hold FILE MS EVENT"; returns the exit code.
int HoldFile(const wchar_t* path, DWORD milliseconds, const wchar_t* eventName);
