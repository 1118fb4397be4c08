/*
 * Adapts the Delta codec to IBufferFilter: the property byte sets the distance, Reset clears the
 * history, and Process decodes in place, consuming every byte it is given.
 */
#include "decoding/DeltaFilter.h"

#include <new>

STDMETHODIMP CDeltaFilter::Reset()
{
    Delta_Init(m_state);
    return S_OK;
}

STDMETHODIMP_(UINT32) CDeltaFilter::Process(BYTE* data, UINT32 size)
{
    Delta_Decode(m_state, m_distance, data, size);
    return size;
}

STDMETHODIMP CDeltaFilter::SetDecoderProperties(const BYTE* data, UINT32 size)
{
    if (size != 1)
        return E_INVALIDARG;
    // Byte 0 gives distance 1, and byte 255 gives 256.
    m_distance = static_cast<UINT32>(data[0]) + 1;
    return S_OK;
}

IUnknown* CreateDeltaDecoder()
{
    return static_cast<IBufferFilter*>(new (std::nothrow) CDeltaFilter());
}
