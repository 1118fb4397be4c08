// The progress face that the extraction gives to the archive opening.
#pragma once

#include <windows.h>

// A plain table of four operations without the IUnknown part: it lives on an object whose
// reference-counted face keeps it alive, and whoever hands it out keeps that object alive while
// the opening runs. Each count argument is an optional pointer.
struct IOpenProgress {
    // E_ABORT once the user has stopped the run, else S_OK; may wait while the user is being
    // asked whether to stop.
    virtual HRESULT STDMETHODCALLTYPE CheckOpenContinue() = 0;
    // The amount the opening will look at.
    virtual HRESULT STDMETHODCALLTYPE SetOpenTotal(const UINT64* files, const UINT64* bytes) = 0;
    // How far the opening got.
    virtual HRESULT STDMETHODCALLTYPE SetOpenCompleted(const UINT64* files,
                                                       const UINT64* bytes) = 0;
    // Reserved.
    virtual HRESULT STDMETHODCALLTYPE OpenReserved() = 0;
};
