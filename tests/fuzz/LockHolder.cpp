/*
 * Has a second copy of the harness hold a file open without sharing, and lets the parent wait
 * first until the file is held and later until the copy ends. Start launches the copy with a named
 * event, HoldFile opens the file and signals that event, and WaitEnded, also run by the
 * destructor, waits for the copy's exit.
 */
#include "fuzz/LockHolder.h"

#include <cwchar>

CLockHolder::~CLockHolder()
{
    WaitEnded();
}

bool CLockHolder::Start(const std::wstring& path, DWORD milliseconds)
{
    // The process ID and a rising serial give each call its own event name.
    static int serial = 0;
    wchar_t eventName[64];
    swprintf(eventName, 64, L"Local\\vellicor-fuzz-hold-%lu-%d", ::GetCurrentProcessId(), ++serial);
    HANDLE ready = ::CreateEventW(nullptr, /*bManualReset=*/TRUE, FALSE, eventName);
    if (ready == nullptr)
        return false;
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" hold \"" + path + L"\" " +
                           std::to_wstring(milliseconds) + L" " + eventName;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    bool holding = false;
    if (::CreateProcessW(nullptr, &command[0], nullptr, nullptr, /*bInheritHandles=*/FALSE, 0,
                         nullptr, nullptr, &startup, &process)) {
        ::CloseHandle(process.hThread);
        m_process = process.hProcess;
        // If the child cannot open the file it never signals, so this gives up after 20 seconds;
        // m_process is still kept, and WaitEnded reaps the child.
        holding = ::WaitForSingleObject(ready, 20000) == WAIT_OBJECT_0;
    }
    ::CloseHandle(ready);
    return holding;
}

void CLockHolder::WaitEnded()
{
    if (m_process == nullptr)
        return;
    ::WaitForSingleObject(m_process, 60000);
    ::CloseHandle(m_process);
    m_process = nullptr;
}

int HoldFile(const wchar_t* path, DWORD milliseconds, const wchar_t* eventName)
{
    HANDLE file = ::CreateFileW(path, GENERIC_READ, /*dwShareMode=*/0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName);
    // The event is set only once the file is open, and the child sleeps the full time whether or
    // not that happened.
    if (file != INVALID_HANDLE_VALUE && ready != nullptr)
        ::SetEvent(ready);
    ::Sleep(milliseconds);
    if (ready != nullptr)
        ::CloseHandle(ready);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    ::CloseHandle(file);
    return 0;
}
