/*
 * Wraps x86_Convert as a stateful filter: Process converts in place and advances m_ip by the final
 * bytes, and Reset returns to the stream start.
 */
#include "decoding/X86Filter.h"

#include <new>

#include "decoding/codecs/BranchConvert.h"

STDMETHODIMP CX86Filter::Reset()
{
    m_ip = 0;
    m_state = 0;
    return S_OK;
}

STDMETHODIMP_(UINT32) CX86Filter::Process(BYTE* data, UINT32 size)
{
    const UINT32 done = static_cast<UINT32>(x86_Convert(data, size, m_ip, &m_state, m_encode));
    m_ip += done;
    return done;
}

IUnknown* CreateX86Filter()
{
    return static_cast<IBufferFilter*>(new (std::nothrow) CX86Filter(/*encode=*/false));
}
