// Owner of one block of coder buffer memory taken from the system in whole pages.
#pragma once

#include <windows.h>

#include <cstddef>

// Holds at most one VirtualAlloc block and gives it back with VirtualFree. Blocks come zeroed and
// page-aligned. Movable, not copyable; used by one thread at a time.
class CPageBuffer {
public:
    CPageBuffer() = default;
    CPageBuffer(const CPageBuffer&) = delete;
    CPageBuffer& operator=(const CPageBuffer&) = delete;
    CPageBuffer(CPageBuffer&& other) noexcept;
    CPageBuffer& operator=(CPageBuffer&& other) noexcept;
    ~CPageBuffer();

    // Makes sure of a block of exactly `size` bytes (at least 1): a held block of that size stays
    // as it is (its contents too); any other is freed and a new one allocated. Returns false when
    // the allocation fails, leaving no block (Size() 0).
    bool Ensure(size_t size);

    // Gives the block back; Data() is null and Size() 0 afterwards.
    void Free();

    BYTE* Data() const { return m_data; }
    // The size asked for when the block was allocated (not rounded to pages); 0 without a block.
    size_t Size() const { return m_size; }

private:
    BYTE* m_data = nullptr;
    size_t m_size = 0;
};
