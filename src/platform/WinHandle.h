// Owners of kernel objects whose "empty" value is NULL (events, threads, processes) and of
// critical sections.
#pragma once

#include <windows.h>

// Owns one handle; NULL when empty. Closes it on destruction, ignoring the result.
class CWinHandle {
public:
    CWinHandle() = default;
    explicit CWinHandle(HANDLE handle) : m_handle(handle) {}
    CWinHandle(const CWinHandle&) = delete;
    CWinHandle& operator=(const CWinHandle&) = delete;
    CWinHandle(CWinHandle&& other) noexcept : m_handle(other.Detach()) {}
    CWinHandle& operator=(CWinHandle&& other) noexcept
    {
        if (this != &other)
            Reset(other.Detach());
        return *this;
    }
    ~CWinHandle() { Reset(); }

    HANDLE Get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

    // Closes what is held (keeping the caller's last error) and takes `handle`.
    void Reset(HANDLE handle = nullptr)
    {
        if (m_handle != nullptr) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(m_handle);
            ::SetLastError(error);
        }
        m_handle = handle;
    }
    HANDLE Detach()
    {
        HANDLE handle = m_handle;
        m_handle = nullptr;
        return handle;
    }

private:
    HANDLE m_handle = nullptr;
};

// A critical section that lives as long as its owner.
class CCriticalSection {
public:
    CCriticalSection() { ::InitializeCriticalSection(&m_section); }
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;
    ~CCriticalSection() { ::DeleteCriticalSection(&m_section); }

    void Enter() { ::EnterCriticalSection(&m_section); }
    void Leave() { ::LeaveCriticalSection(&m_section); }

private:
    CRITICAL_SECTION m_section;
};

// Holds an SRW lock exclusively for the lifetime of the guard.
class CSrwExclusiveLock {
public:
    explicit CSrwExclusiveLock(SRWLOCK& lock) : m_lock(lock) { ::AcquireSRWLockExclusive(&m_lock); }
    CSrwExclusiveLock(const CSrwExclusiveLock&) = delete;
    CSrwExclusiveLock& operator=(const CSrwExclusiveLock&) = delete;
    ~CSrwExclusiveLock() { ::ReleaseSRWLockExclusive(&m_lock); }

private:
    SRWLOCK& m_lock;
};

// Holds a critical section for the lifetime of the guard.
class CCriticalSectionLock {
public:
    explicit CCriticalSectionLock(CCriticalSection& section) : m_section(section)
    {
        m_section.Enter();
    }
    CCriticalSectionLock(const CCriticalSectionLock&) = delete;
    CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;
    ~CCriticalSectionLock() { m_section.Leave(); }

private:
    CCriticalSection& m_section;
};
