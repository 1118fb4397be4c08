// The coder memory of folders decoded side by side, counted against one limit.
#pragma once

#include <windows.h>

// Two folders that each fit the limit alone may not fit it together: a folder whose coders would
// take more than what the others have reserved leaves waits until they give it back, and only a
// folder that would not fit even alone is refused. Shared by the threads of one extraction.
class CMemoryAccount {
public:
    explicit CMemoryAccount(UINT64 limit) : m_limit(limit) {}
    CMemoryAccount(const CMemoryAccount&) = delete;
    CMemoryAccount& operator=(const CMemoryAccount&) = delete;

    // Reserves `bytes`, waiting while the other reservations leave too little. E_OUTOFMEMORY at
    // once (nothing reserved) when `bytes` exceeds the limit.
    HRESULT Reserve(UINT64 bytes);
    // Gives back what one Reserve took.
    void Give(UINT64 bytes);

    UINT64 Reserved() const;

private:
    const UINT64 m_limit;
    mutable SRWLOCK m_lock = SRWLOCK_INIT;
    CONDITION_VARIABLE m_given = CONDITION_VARIABLE_INIT;
    UINT64 m_reserved = 0;
};

// A reservation held for the lifetime of the holder; nothing when the account is null.
class CMemoryReservation {
public:
    CMemoryReservation() = default;
    CMemoryReservation(const CMemoryReservation&) = delete;
    CMemoryReservation& operator=(const CMemoryReservation&) = delete;
    ~CMemoryReservation()
    {
        if (m_account != nullptr)
            m_account->Give(m_bytes);
    }

    // Reserve on `account`; the holder gives it back. At most once per holder.
    HRESULT Take(CMemoryAccount& account, UINT64 bytes)
    {
        const HRESULT result = account.Reserve(bytes);
        if (result == S_OK) {
            m_account = &account;
            m_bytes = bytes;
        }
        return result;
    }

private:
    CMemoryAccount* m_account = nullptr;
    UINT64 m_bytes = 0;
};
