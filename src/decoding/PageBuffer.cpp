/*
 * Ensure reuses the block held when its size matches and otherwise replaces it. Moves hand the
 * block over and leave the source empty.
 */
#include "decoding/PageBuffer.h"

#include <utility>

CPageBuffer::CPageBuffer(CPageBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
{
}

CPageBuffer& CPageBuffer::operator=(CPageBuffer&& other) noexcept
{
    if (this != &other) {
        // The block already held is given back before the other's is taken, so it is not leaked.
        Free();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

CPageBuffer::~CPageBuffer()
{
    Free();
}

bool CPageBuffer::Ensure(size_t size)
{
    // A zero request becomes one byte, so a successful Ensure always leaves a block.
    if (size == 0)
        size = 1;
    if (m_data != nullptr && m_size == size)
        return true;
    // The old block is freed before the new allocation, so a failure leaves no block.
    Free();
    void* block = ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (block == nullptr)
        return false;
    m_data = static_cast<BYTE*>(block);
    m_size = size;
    return true;
}

void CPageBuffer::Free()
{
    if (m_data == nullptr)
        return;
    ::VirtualFree(m_data, 0, MEM_RELEASE);
    m_data = nullptr;
    m_size = 0;
}
