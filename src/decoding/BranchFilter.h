// The stateless branch filters (PowerPC, IA-64, ARM, ARM-Thumb, SPARC) as IBufferFilter objects.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Interfaces.h"
#include "base/UnknownImpl.h"

// One of PPC_Convert, IA64_Convert, ARM_Convert, ARMT_Convert, SPARC_Convert.
using BranchConverter = size_t (*)(uint8_t* data, size_t size, uint32_t ip, int encoding);

// Runs its converter in place and keeps the stream position between calls. One thread at a
// time.
class CBranchFilter final : public CUnknownImpl<IBufferFilter> {
public:
    CBranchFilter(BranchConverter converter, bool encode)
        : m_converter(converter), m_encode(encode ? 1 : 0)
    {
    }

    // Back to position 0. Always S_OK.
    STDMETHODIMP Reset() override;
    // The converter over data[0, size): the count of final bytes, 0 for less than one unit.
    STDMETHODIMP_(UINT32) Process(BYTE* data, UINT32 size) override;

private:
    UINT32 m_ip = 0;  // stream position of the next byte Process sees
    const BranchConverter m_converter;
    const int m_encode;
};

// Creating functions for the codec table: a new CBranchFilter with no reference taken (the
// caller's first AddRef owns it), or null when memory runs out. The encoders differ only in the
// direction they convert.
IUnknown* CreatePpcDecoder();
IUnknown* CreatePpcEncoder();
IUnknown* CreateIa64Decoder();
IUnknown* CreateIa64Encoder();
IUnknown* CreateArmDecoder();
IUnknown* CreateArmEncoder();
IUnknown* CreateArmtDecoder();
IUnknown* CreateArmtEncoder();
IUnknown* CreateSparcDecoder();
IUnknown* CreateSparcEncoder();
