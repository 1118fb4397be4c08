/*
 * Passes the handlers' open totals and progress through to the borrowed open progress; without
 * one, both calls simply answer S_OK.
 */
#include "archive/OpenSinkRelay.h"

STDMETHODIMP COpenSinkRelay::ReportOpenTotal(const UINT64* files, const UINT64* bytes)
{
    try {
        if (m_openProgress == nullptr)
            return S_OK;
        return m_openProgress->SetOpenTotal(files, bytes);
    } catch (...) {
        // No exception may leave these methods, so any failure inside the progress is reported as
        // E_OUTOFMEMORY.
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
