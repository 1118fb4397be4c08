// The property-list operations of a fake archive handler that lists no properties.
#pragma once

#include "archive/ArchiveInterfaces.h"

// Completes TBase (a reference-counting base over IArchiveHandler) with the answers of a
// handler without property lists: both counts are 0, both info queries E_NOTIMPL.
template <class TBase>
class CNoPropertyLists : public TBase {
public:
    STDMETHODIMP GetItemPropertyCount(UINT32* count) override
    {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetItemPropertyInfo(UINT32, BSTR*, PROPID*, VARTYPE*) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetHandlerPropertyCount(UINT32* count) override
    {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetHandlerPropertyInfo(UINT32, BSTR*, PROPID*, VARTYPE*) override
    {
        return E_NOTIMPL;
    }
};
