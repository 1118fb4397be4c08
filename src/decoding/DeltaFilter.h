// The Delta filter as an IBufferFilter with its one property byte.
#pragma once

#include "base/Interfaces.h"
#include "base/UnknownImpl.h"
#include "decoding/codecs/Delta.h"

// Decodes in place with Delta_Decode; the distance comes from the property byte. One thread at a
// time.
class CDeltaFilter final : public CUnknownImpl<IBufferFilter, IDecoderProperties> {
public:
    // Clears the history (Delta_Init). Always S_OK.
    STDMETHODIMP Reset() override;
    // Decodes all `size` bytes and returns size.
    STDMETHODIMP_(UINT32) Process(BYTE* data, UINT32 size) override;
    // Exactly one byte b: the distance becomes b + 1 (1 to 256), S_OK. Any other size gives
    // E_INVALIDARG and leaves the distance as it was.
    STDMETHODIMP SetDecoderProperties(const BYTE* data, UINT32 size) override;

private:
    UINT32 m_distance = 1;  // 1 to 256
    uint8_t m_state[DELTA_STATE_SIZE] = {};
};

// The "Delta" decoder for the codec table: a new CDeltaFilter with no reference taken (the
// caller's first AddRef owns it), or null when memory runs out.
IUnknown* CreateDeltaDecoder();
