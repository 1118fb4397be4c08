// Owner of one reference to an interface.
#pragma once

#include <windows.h>

#include <utility>

// Holds one reference to T (or null). Copying adds a reference; destruction releases it.
template <class T>
class CComPtr {
public:
    CComPtr() = default;
    CComPtr(T* p) : m_p(p)  // NOLINT: implicit by design, like a raw interface pointer
    {
        if (m_p)
            m_p->AddRef();
    }
    CComPtr(const CComPtr& other) : CComPtr(other.m_p) {}
    CComPtr(CComPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ~CComPtr() { Release(); }

    CComPtr& operator=(T* p)
    {
        if (p)
            p->AddRef();
        Release();
        m_p = p;
        return *this;
    }
    CComPtr& operator=(const CComPtr& other) { return *this = other.m_p; }
    CComPtr& operator=(CComPtr&& other) noexcept
    {
        if (this != &other) {
            Release();
            m_p = other.m_p;
            other.m_p = nullptr;
        }
        return *this;
    }

    // Drops the reference held, if any.
    void Release()
    {
        T* p = m_p;
        m_p = nullptr;
        if (p)
            p->Release();
    }
    // Takes over a reference the caller already owns.
    void Attach(T* p)
    {
        Release();
        m_p = p;
    }
    // Gives up the reference without releasing it.
    T* Detach()
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    // For out parameters: releases what is held and returns the slot to fill.
    T** Receive()
    {
        Release();
        return &m_p;
    }
    // Asks the held object for another interface; E_NOINTERFACE leaves `out` null.
    template <class U>
    HRESULT QueryInterface(CComPtr<U>& out) const
    {
        out.Release();
        if (!m_p)
            return E_NOINTERFACE;
        return m_p->QueryInterface(U::kId, reinterpret_cast<void**>(out.Receive()));
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    operator T*() const { return m_p; }  // NOLINT: passes as a borrowed argument

private:
    T* m_p = nullptr;
};
