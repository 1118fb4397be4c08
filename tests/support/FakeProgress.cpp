/*
 * Counts references without ever deleting, records progress reports, and answers each with a
 * settable result.
 */
#include "support/FakeProgress.h"

STDMETHODIMP CFakeProgressSink::QueryInterface(REFIID iid, void** out)
{
    *out = nullptr;
    // IProgressSink has no identifier of its own: IUnknown is the only way to its face.
    if (SameInterfaceId(iid, IID_IUnknown))
        *out = static_cast<IProgressSink*>(this);
    else if (m_hasCoderProgress && SameInterfaceId(iid, ICoderProgress::kId))
        *out = static_cast<ICoderProgress*>(this);
    // A successful query takes a reference, as AddRef would; a failed one leaves *out null.
    if (*out == nullptr)
        return E_NOINTERFACE;
    m_refCount++;
    return S_OK;
}

STDMETHODIMP_(ULONG) CFakeProgressSink::AddRef()
{
    return ++m_refCount;
}

STDMETHODIMP_(ULONG) CFakeProgressSink::Release()
{
    // A Release with nothing held is flagged for Balanced instead of wrapping the count below
    // zero.
    if (m_refCount == 0) {
        m_overReleased = true;
        return 0;
    }
    return --m_refCount;
}

STDMETHODIMP CFakeProgressSink::ReportTotal(UINT64 total)
{
    m_totals.push_back(total);
    // ReportTotal gives the same answer as ReportCompleted.
    return m_completedResult;
}

STDMETHODIMP CFakeProgressSink::ReportCompleted(const UINT64* completed)
{
    m_completed.push_back(completed ? *completed : UINT64_MAX);
    return m_completedResult;
}

STDMETHODIMP CFakeProgressSink::ReportRatio(const UINT64* inSize, const UINT64* outSize)
{
    m_ratios.push_back({inSize ? *inSize : UINT64_MAX, outSize ? *outSize : UINT64_MAX});
    return m_ratioResult;
}
