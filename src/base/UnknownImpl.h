// Shared reference count and QueryInterface for objects with one face per interface.
#pragma once

#include <atomic>
#include <type_traits>

#include "base/Interfaces.h"

// Whether interface T carries an identifier (a static kId) that QueryInterface can be asked for.
template <class T, class = void>
struct CHasInterfaceId : std::false_type {
};
template <class T>
struct CHasInterfaceId<T, std::void_t<decltype(T::kId)>> : std::true_type {
};

// An object exposing TPrimary (answered for IUnknown too, and for its own identifier when it has
// one) and TOthers. Every face shares the one reference count, which starts at 0 (the creator
// takes the first reference); the final Release deletes the object. The count is atomic: a
// written file is referenced by the thread that wrote it and by the one that checks it, and the
// folders of a run are decoded side by side, so references change on several threads at once. Derived classes may
// override QueryInterface to answer more or fewer identifiers, calling QueryOwnInterface for the
// rest.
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
        const ULONG left = --m_refCount;
        if (left != 0)
            return left;
        delete this;
        return 0;
    }

protected:
    virtual ~CUnknownImpl() = default;

    // Sets *out to null first; E_POINTER when `out` is null; E_NOINTERFACE when the identifier is
    // none of this object's.
    HRESULT QueryOwnInterface(REFIID iid, void** out)
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (SameInterfaceId(iid, IID_IUnknown) || IsPrimaryId(iid)) {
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

    std::atomic<ULONG> m_refCount{0};

private:
    static bool IsPrimaryId(REFIID iid)
    {
        if constexpr (CHasInterfaceId<TPrimary>::value)
            return SameInterfaceId(iid, TPrimary::kId);
        else
            return false;
    }
};

// An object whose QueryInterface answers IUnknown only, whatever its face TFace (IUnknown itself
// or an interface derived from it) is: callers find no further interfaces on it. IUnknown gets
// the TFace face; any other identifier gets E_NOINTERFACE and a null pointer (E_POINTER when
// `out` is null). Reference count and final Release as CUnknownImpl's: starts at 0, atomic.
template <class TFace = IUnknown>
class CUnknownOnlyImpl : public CUnknownImpl<TFace> {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (out != nullptr && !SameInterfaceId(iid, IID_IUnknown)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return this->QueryOwnInterface(iid, out);
    }

protected:
    ~CUnknownOnlyImpl() override = default;
};
