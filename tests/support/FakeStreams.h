// Fake sequential streams for tests of code that reads or writes through the stream interfaces.
#pragma once

#include <cstdint>
#include <vector>

#include "base/Interfaces.h"
#include "support/FakeUnknown.h"

// Delivers the bytes of a buffer, or a length of bytes without touching the caller's memory
// (for requests larger than any real buffer). Records every Read call's requested size. Can cap
// each call's delivery and fail with a chosen result once a given number of bytes has gone out.
class CFakeReader : public CFakeUnknown<ISequentialReader> {
public:
    // Delivers a copy of `data`.
    explicit CFakeReader(std::vector<uint8_t> data);
    // Delivers `length` bytes without writing them anywhere.
    struct CUntouched {
        uint64_t length;
    };
    explicit CFakeReader(CUntouched untouched);

    STDMETHODIMP Read(void* data, UINT32 size, UINT32* processed) override;

    // At most `size` bytes per call (0: no cap).
    void SetMaxPerCall(UINT32 size) { m_maxPerCall = size; }
    // After `offset` bytes have been delivered, every call delivers nothing and returns `result`.
    void FailAt(uint64_t offset, HRESULT result)
    {
        m_failOffset = offset;
        m_failResult = result;
    }

    uint64_t Position() const { return m_position; }
    const std::vector<UINT32>& CallSizes() const { return m_callSizes; }

private:
    std::vector<uint8_t> m_data;
    uint64_t m_length = 0;      // bytes that can be delivered in total
    bool m_touchMemory = true;  // false: counts only, never writes to the caller's buffer
    uint64_t m_position = 0;
    UINT32 m_maxPerCall = 0;  // 0: no cap
    uint64_t m_failOffset = UINT64_MAX;
    HRESULT m_failResult = S_OK;
    std::vector<UINT32> m_callSizes;
};

// Keeps what it is given (or only counts it, for sizes no buffer can hold). Records every Write
// call's offered size. Can cap each call's acceptance (0 accepts nothing) and answer a chosen
// result from a given call on.
class CFakeWriter : public CFakeUnknown<ISequentialWriter> {
public:
    // Keeps a copy of the bytes when `keepBytes`; else reads none of the caller's memory.
    explicit CFakeWriter(bool keepBytes = true) : m_keepBytes(keepBytes) {}

    STDMETHODIMP Write(const void* data, UINT32 size, UINT32* processed) override;

    // Each call accepts at most `size` bytes; 0 makes every call accept nothing.
    void SetMaxPerCall(UINT32 size)
    {
        m_maxPerCall = size;
        m_capped = true;
    }
    // Call number `callIndex` (0-based) and every later one accept nothing and return `result`.
    void AnswerFrom(size_t callIndex, HRESULT result)
    {
        m_answerFrom = callIndex;
        m_answer = result;
    }

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    uint64_t Total() const { return m_total; }
    const std::vector<UINT32>& CallSizes() const { return m_callSizes; }

private:
    bool m_keepBytes;
    bool m_capped = false;
    UINT32 m_maxPerCall = 0;
    size_t m_answerFrom = SIZE_MAX;
    HRESULT m_answer = S_OK;
    std::vector<uint8_t> m_bytes;
    uint64_t m_total = 0;  // bytes accepted in all
    std::vector<UINT32> m_callSizes;
};
