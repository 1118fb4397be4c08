// Shared reference count and QueryInterface for objects with one face per interface.
#pragma once

#include "decoding/Interfaces.h"

// An object exposing TPrimary (answered for IUnknown too) and TOthers. Every face shares the one
// plain reference count; the final Release deletes the object. Derived classes may override
// QueryInterface to answer more identifiers, calling QueryOwnInterface for the rest.
template <class TPrimary, class... TOthers>
class CUnknownImpl : public TPrimary, public TOthers... {
public:
    CUnknownImpl() = default;
    CUnknownImpl(const CUnknownImpl&) = delete;
    CUnknownImpl& operator=(const CUnknownImpl&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        return QueryOwnInterface(iid, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refCount; }
    STDMETHODIMP_(ULONG) Release() override
    {
        if (--m_refCount != 0)
            return m_refCount;
        delete this;
        return 0;
    }

protected:
    virtual ~CUnknownImpl() = default;

    // Sets *out to null first; E_NOINTERFACE when the identifier is none of this object's.
    HRESULT QueryOwnInterface(REFIID iid, void** out)
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (SameInterfaceId(iid, IID_IUnknown) || SameInterfaceId(iid, TPrimary::kId)) {
            *out = static_cast<TPrimary*>(this);
        } else {
            ((*out == nullptr && SameInterfaceId(iid, TOthers::kId)
                  ? (void)(*out = static_cast<TOthers*>(this))
                  : (void)0),
             ...);
        }
        if (*out == nullptr)
            return E_NOINTERFACE;
        ++m_refCount;
        return S_OK;
    }

    ULONG m_refCount = 0;
};
