// Owner of one search handle of FindFirstFileW or FindFirstStreamW.
#pragma once

#include <windows.h>

// INVALID_HANDLE_VALUE when empty. The destructor closes with FindClose, ignoring the result and
// keeping the caller's last error. Not copyable.
class CFindHandle {
public:
    CFindHandle() = default;
    explicit CFindHandle(HANDLE handle) : m_handle(handle) {}
    CFindHandle(const CFindHandle&) = delete;
    CFindHandle& operator=(const CFindHandle&) = delete;
    ~CFindHandle()
    {
        const DWORD error = ::GetLastError();
        Close();
        ::SetLastError(error);
    }

    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return m_handle; }

    // Takes `handle`; the caller closes what was held before.
    void Attach(HANDLE handle) { m_handle = handle; }

    // True when nothing is open; the handle is forgotten only when FindClose succeeds.
    bool Close()
    {
        if (m_handle == INVALID_HANDLE_VALUE)
            return true;
        if (!::FindClose(m_handle))
            return false;
        m_handle = INVALID_HANDLE_VALUE;
        return true;
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};
