// The BCJ filter: x86 CALL/JMP targets through x86_Convert, as an IBufferFilter.
#pragma once

#include "base/Interfaces.h"
#include "base/UnknownImpl.h"

// Converts in place and remembers the stream position and the converter's state word between
// calls. One thread at a time.
class CX86Filter final : public CUnknownImpl<IBufferFilter> {
public:
    // `encode` true makes the encoding direction (tests and tools only; the program decodes).
    explicit CX86Filter(bool encode) : m_encode(encode ? 1 : 0) {}

    // Back to the start of a stream: position 0, state word 0. Always S_OK.
    STDMETHODIMP Reset() override;
    // x86_Convert over data[0, size): the count of final bytes, 0 for fewer than 5 bytes.
    STDMETHODIMP_(UINT32) Process(BYTE* data, UINT32 size) override;

private:
    UINT32 m_ip = 0;     // stream position of the next byte Process sees
    UINT32 m_state = 0;  // x86_Convert's state word
    const int m_encode;
};

// The "BCJ" decoder for the codec table: a new CX86Filter with no reference taken (the caller's
// first AddRef owns it), or null when memory runs out.
IUnknown* CreateX86Filter();
