// A sequential writer into a fixed memory buffer: receives a decoded header folder.
#pragma once

#include "base/Interfaces.h"
#include "base/UnknownImpl.h"

// Copies what fits into a buffer it does not own; the buffer must outlive the writer. Created
// with `new` (count 0); the creator takes the first reference. One thread at a time.
class CBufferWriter : public CUnknownImpl<ISequentialWriter> {
public:
    CBufferWriter(BYTE* data, UINT64 capacity) : m_data(data), m_capacity(capacity) {}

    // Copies min(size, capacity - position) bytes and reports that count. E_FAIL when nothing of
    // a non-empty request fits, else S_OK.
    STDMETHODIMP Write(const void* data, UINT32 size, UINT32* processed) override;

    UINT64 Position() const { return m_position; }

private:
    ~CBufferWriter() override = default;

    BYTE* m_data;
    UINT64 m_capacity;
    UINT64 m_position = 0;  // bytes written so far, never above m_capacity
};
