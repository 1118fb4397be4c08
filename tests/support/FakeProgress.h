// A fake progress sink for tests of code that reports extraction progress.
#pragma once

#include <cstdint>
#include <vector>

#include "base/Interfaces.h"

// Records ReportTotal and ReportCompleted and answers them with a chosen result. When built
// with `hasCoderProgress` it also answers the ICoderProgress identifier and records the
// ReportRatio pairs it gets (absent counts recorded as UINT64_MAX). Lives on the stack: the
// final Release does not delete; Balanced says every reference taken was given back.
class CFakeProgressSink : public IProgressSink, public ICoderProgress {
public:
    explicit CFakeProgressSink(bool hasCoderProgress) : m_hasCoderProgress(hasCoderProgress) {}
    virtual ~CFakeProgressSink() = default;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP ReportTotal(UINT64 total) override;
    STDMETHODIMP ReportCompleted(const UINT64* completed) override;
    STDMETHODIMP ReportRatio(const UINT64* inSize, const UINT64* outSize) override;

    // The result ReportCompleted (and ReportTotal) give back, e.g. E_ABORT for a cancel.
    void SetCompletedResult(HRESULT result) { m_completedResult = result; }
    // The result ReportRatio gives back.
    void SetRatioResult(HRESULT result) { m_ratioResult = result; }

    const std::vector<uint64_t>& Totals() const { return m_totals; }
    const std::vector<uint64_t>& Completed() const { return m_completed; }
    struct CRatio {
        uint64_t in;
        uint64_t out;
    };
    const std::vector<CRatio>& Ratios() const { return m_ratios; }

    ULONG RefCount() const { return m_refCount; }
    bool Balanced() const { return m_refCount == 0 && !m_overReleased; }

private:
    bool m_hasCoderProgress;
    HRESULT m_completedResult = S_OK;
    HRESULT m_ratioResult = S_OK;
    std::vector<uint64_t> m_totals;
    std::vector<uint64_t> m_completed;
    std::vector<CRatio> m_ratios;
    ULONG m_refCount = 0;
    bool m_overReleased = false;  // a Release came while no reference was held
};
