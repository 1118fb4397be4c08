// A fake random-access input stream over bytes in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "base/Interfaces.h"
#include "support/FakeUnknown.h"

// Delivers a copy of its bytes through Read and Seek like a file input stream: a seek before the
// start fails with HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK), an origin other than 0, 1 or 2 with
// STG_E_INVALIDFUNCTION; reads at or after the end deliver 0 bytes. Records every Read call's
// requested size. Can pretend to be longer than its bytes (reads still end at the bytes), and
// can fail reads or seeks with a chosen result. Lives on the stack; Balanced tells whether every
// reference taken was given back.
class CFakeRandomReader : public CFakeUnknown<IRandomReader> {
public:
    explicit CFakeRandomReader(std::vector<uint8_t> data) : m_data(std::move(data)) {}

    STDMETHODIMP Read(void* data, UINT32 size, UINT32* processed) override;
    STDMETHODIMP Seek(INT64 offset, UINT32 origin, UINT64* newPosition) override;

    // Seeking to the end gives this length instead of the real one.
    void SetReportedLength(uint64_t length) { m_reportedLength = length; }
    // Every read answers `result` with 0 bytes once the position is at or after `offset`.
    void FailReadsAt(uint64_t offset, HRESULT result)
    {
        m_failOffset = offset;
        m_failResult = result;
    }
    // Every seek answers `result` without moving.
    void FailSeeks(HRESULT result) { m_seekResult = result; }

    uint64_t Position() const { return m_position; }
    const std::vector<UINT32>& ReadSizes() const { return m_readSizes; }
    // Bytes delivered by all reads together.
    uint64_t BytesRead() const { return m_bytesRead; }

private:
    std::vector<uint8_t> m_data;
    uint64_t m_reportedLength = UINT64_MAX;  // UINT64_MAX: the real length
    uint64_t m_position = 0;
    uint64_t m_failOffset = UINT64_MAX;
    HRESULT m_failResult = S_OK;
    HRESULT m_seekResult = S_OK;
    std::vector<UINT32> m_readSizes;
    uint64_t m_bytesRead = 0;
};
