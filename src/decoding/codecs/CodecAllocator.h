// Memory for liblzma inside the codec cores: large blocks (dictionaries) are taken from the
// system in whole pages, small ones from the heap, and every byte is counted.
#pragma once

#include <lzma.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "decoding/PageBuffer.h"

// Bytes in use by one decoding job and the most it ever had in use. Safe to share between
// threads.
class CCodecMemoryMeter {
public:
    void Add(uint64_t bytes);
    void Remove(uint64_t bytes);
    uint64_t Peak() const { return m_peak.load(); }
    // Starts a new peak from what is in use now.
    void ResetPeak() { m_peak.store(m_current.load()); }

private:
    std::atomic<uint64_t> m_current{0};
    std::atomic<uint64_t> m_peak{0};
};

// A page buffer whose size is counted in a meter (not null; it must outlive the buffer).
class CMeteredBuffer {
public:
    explicit CMeteredBuffer(CCodecMemoryMeter* meter) : m_meter(meter) {}
    ~CMeteredBuffer() { m_meter->Remove(m_buffer.Size()); }
    CMeteredBuffer(const CMeteredBuffer&) = delete;
    CMeteredBuffer& operator=(const CMeteredBuffer&) = delete;

    // Keeps the block when its size is within [minSize, maxSize], else takes one of minSize.
    // With `keepContents`, the bytes so far move to a new block. False when memory runs out (the
    // old block stays then).
    bool Ensure(size_t minSize, size_t maxSize, size_t keepContents);
    uint8_t* Data() const { return m_buffer.Data(); }
    size_t Size() const { return m_buffer.Size(); }
    // Gives the block back (its pages leave the working set); Size() is 0 afterwards.
    void Free()
    {
        m_meter->Remove(m_buffer.Size());
        m_buffer.Free();
    }

private:
    CCodecMemoryMeter* m_meter;
    CPageBuffer m_buffer;
};

// An lzma_allocator that takes blocks of 64 KiB and more from VirtualAlloc and smaller ones from
// the heap, counting both in `meter` (which may be null and must outlive every allocation).
lzma_allocator MakeCodecAllocator(CCodecMemoryMeter* meter);
