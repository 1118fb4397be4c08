#include "archive/OpenSinkRelay.h"

STDMETHODIMP COpenSinkRelay::QueryInterface(REFIID iid, void** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (!SameInterfaceId(iid, IID_IUnknown))
        return E_NOINTERFACE;
    *out = static_cast<IUnknown*>(this);
    ++m_refCount;
    return S_OK;
}

STDMETHODIMP_(ULONG) COpenSinkRelay::Release()
{
    if (--m_refCount != 0)
        return m_refCount;
    delete this;
    return 0;
}

STDMETHODIMP COpenSinkRelay::ReportOpenTotal(const UINT64* files, const UINT64* bytes)
{
    try {
        if (m_openProgress == nullptr)
            return S_OK;
        return m_openProgress->SetOpenTotal(files, bytes);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP COpenSinkRelay::ReportOpenCompleted(const UINT64* files, const UINT64* bytes)
{
    try {
        if (m_openProgress == nullptr)
            return S_OK;
        return m_openProgress->SetOpenCompleted(files, bytes);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}
