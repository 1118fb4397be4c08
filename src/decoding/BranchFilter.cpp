/*
 * Wraps each branch converter as a buffer filter that keeps the stream position across calls, with
 * one creating function per converter and direction.
 */
#include "decoding/BranchFilter.h"

#include <new>

#include "decoding/codecs/BranchConvert.h"

STDMETHODIMP CBranchFilter::Reset()
{
    m_ip = 0;
    return S_OK;
}

STDMETHODIMP_(UINT32) CBranchFilter::Process(BYTE* data, UINT32 size)
{
    // m_ip advances only by the converted count, so the caller must present the unconverted tail
    // first in the next call to keep positions right; Reset starts again at 0.
    const UINT32 done = static_cast<UINT32>(m_converter(data, size, m_ip, m_encode));
    m_ip += done;
    return done;
}

namespace {

IUnknown* CreateBranchFilter(BranchConverter converter, bool encode)
{
    // The cast picks the IBufferFilter base as the IUnknown returned.
    return static_cast<IBufferFilter*>(new (std::nothrow) CBranchFilter(converter, encode));
}

}  // namespace

IUnknown* CreatePpcDecoder()
{
    return CreateBranchFilter(PPC_Convert, /*encode=*/false);
}

IUnknown* CreatePpcEncoder()
{
    return CreateBranchFilter(PPC_Convert, /*encode=*/true);
}

IUnknown* CreateIa64Decoder()
{
    return CreateBranchFilter(IA64_Convert, /*encode=*/false);
}

IUnknown* CreateIa64Encoder()
{
    return CreateBranchFilter(IA64_Convert, /*encode=*/true);
}

IUnknown* CreateArmDecoder()
{
    return CreateBranchFilter(ARM_Convert, /*encode=*/false);
}

IUnknown* CreateArmEncoder()
{
    return CreateBranchFilter(ARM_Convert, /*encode=*/true);
}

IUnknown* CreateArmtDecoder()
{
    return CreateBranchFilter(ARMT_Convert, /*encode=*/false);
}

IUnknown* CreateArmtEncoder()
{
    return CreateBranchFilter(ARMT_Convert, /*encode=*/true);
}

IUnknown* CreateSparcDecoder()
{
    return CreateBranchFilter(SPARC_Convert, /*encode=*/false);
}

IUnknown* CreateSparcEncoder()
{
    return CreateBranchFilter(SPARC_Convert, /*encode=*/true);
}
