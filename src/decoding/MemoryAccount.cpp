#include "decoding/MemoryAccount.h"

#include "platform/WinHandle.h"

HRESULT CMemoryAccount::Reserve(UINT64 bytes)
{
    if (bytes > m_limit)
        return E_OUTOFMEMORY;
    CSrwExclusiveLock lock(m_lock);
    // Each holder gives back what it took when its folder ends, so the wait ends.
    while (bytes > m_limit - m_reserved)
        ::SleepConditionVariableSRW(&m_given, &m_lock, INFINITE, /*flags=*/0);
    m_reserved += bytes;
    return S_OK;
}

void CMemoryAccount::Give(UINT64 bytes)
{
    {
        CSrwExclusiveLock lock(m_lock);
        m_reserved -= bytes;
    }
    ::WakeAllConditionVariable(&m_given);
}

UINT64 CMemoryAccount::Reserved() const
{
    ::AcquireSRWLockShared(&m_lock);
    const UINT64 reserved = m_reserved;
    ::ReleaseSRWLockShared(&m_lock);
    return reserved;
}
