// Reference counting for test fakes that live on the stack and never delete themselves.
#pragma once

#include "base/UnknownImpl.h"

// Answers QueryInterface like CUnknownImpl (IUnknown and TPrimary give the primary face) but
// the final Release does not delete: tests own the fake and check after a run that every
// reference taken was given back (Balanced) and that none was given back twice.
template <class TPrimary, class... TOthers>
class CFakeUnknown : public CUnknownImpl<TPrimary, TOthers...> {
public:
    ~CFakeUnknown() override = default;

    STDMETHODIMP_(ULONG) AddRef() override
    {
        m_addRefCalls++;
        return ++this->m_refCount;
    }
    STDMETHODIMP_(ULONG) Release() override
    {
        m_releaseCalls++;
        if (this->m_refCount == 0) {
            m_overReleased = true;
            return 0;
        }
        return --this->m_refCount;
    }

    // References currently held by others (QueryInterface results included).
    ULONG RefCount() const { return this->m_refCount; }
    ULONG AddRefCalls() const { return m_addRefCalls; }
    ULONG ReleaseCalls() const { return m_releaseCalls; }
    // No reference is held and Release was never called without one.
    bool Balanced() const { return this->m_refCount == 0 && !m_overReleased; }

private:
    ULONG m_addRefCalls = 0;
    ULONG m_releaseCalls = 0;
    bool m_overReleased = false;  // a Release came while no reference was held
};
