/*
 * Serves liblzma's allocator with a header in front of each block. Allocate chooses pages or heap
 * by the total size and records the choice, and Free reads the header to release the block the
 * same way. Both report the full size, header included, to an optional meter, which keeps a
 * running total and a lock-free peak; CMeteredBuffer charges page buffers to the same meter.
 */
#include "decoding/codecs/CodecAllocator.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr size_t kPageAllocationMin = 64 << 10;

// Every block starts with this header, so that the free function knows how the block was taken
// and how big it is; 16 bytes keep the caller's part aligned like a heap block.
struct alignas(16) CBlockHeader {
    size_t size;  // bytes asked for, header excluded
    bool fromPages;
};

void* Allocate(void* opaque, size_t count, size_t size)
{
    // Rejects requests where count*size plus the header would pass SIZE_MAX; a size of 0 skips the
    // test and yields a header-only block.
    if (size != 0 && count > (SIZE_MAX - sizeof(CBlockHeader)) / size)
        return nullptr;
    const size_t bytes = count * size;
    const size_t total = bytes + sizeof(CBlockHeader);
    // The header counts toward the threshold, so a request for 65520 bytes already goes to pages.
    const bool fromPages = total >= kPageAllocationMin;
    void* block = fromPages
                      ? ::VirtualAlloc(nullptr, total, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)
                      : std::malloc(total);
    if (block == nullptr)
        return nullptr;
    CBlockHeader* header = static_cast<CBlockHeader*>(block);
    header->size = bytes;
    header->fromPages = fromPages;
    if (opaque != nullptr)
        static_cast<CCodecMemoryMeter*>(opaque)->Add(total);
    return header + 1;
}

void Free(void* opaque, void* pointer)
{
    if (pointer == nullptr)
        return;
    // pointer must come from Allocate, since its header sits just before it.
    CBlockHeader* header = static_cast<CBlockHeader*>(pointer) - 1;
    if (opaque != nullptr)
        static_cast<CCodecMemoryMeter*>(opaque)->Remove(header->size + sizeof(CBlockHeader));
    if (header->fromPages)
        ::VirtualFree(header, 0, MEM_RELEASE);
    else
        std::free(header);
}

}  // namespace

void CCodecMemoryMeter::Add(uint64_t bytes)
{
    const uint64_t now = m_current.fetch_add(bytes) + bytes;
    uint64_t peak = m_peak.load();
    // compare_exchange_weak reloads peak on failure, so the loop ends once this value or a higher
    // one is stored.
    while (now > peak && !m_peak.compare_exchange_weak(peak, now)) {
    }
}

void CCodecMemoryMeter::Remove(uint64_t bytes)
{
    m_current.fetch_sub(bytes);
}

bool CMeteredBuffer::Ensure(size_t minSize, size_t maxSize, size_t keepContents)
{
    if (m_buffer.Data() != nullptr && m_buffer.Size() >= minSize && m_buffer.Size() <= maxSize)
        return true;
    CPageBuffer fresh;
    if (!fresh.Ensure(minSize))
        return false;
    // The new block is counted before the old one leaves, so the peak includes both while the
    // contents are copied.
    m_meter->Add(fresh.Size());
    if (keepContents != 0)
        std::memcpy(fresh.Data(), m_buffer.Data(), keepContents);
    m_meter->Remove(m_buffer.Size());
    m_buffer = std::move(fresh);
    return true;
}

lzma_allocator MakeCodecAllocator(CCodecMemoryMeter* meter)
{
    lzma_allocator allocator{};
    allocator.alloc = Allocate;
    allocator.free = Free;
    allocator.opaque = meter;
    return allocator;
}
