// The open sink that the archive opening gives to the format handlers it tries.
#pragma once

#include "archive/ArchiveInterfaces.h"
#include "archive/OpenProgress.h"
#include "base/UnknownImpl.h"
#include "platform/EntryInfo.h"
#include "platform/WideString.h"

// IArchiveOpenSink over the driver's IOpenProgress: ReportOpenTotal goes to its SetOpenTotal,
// ReportOpenCompleted to its SetOpenCompleted; without an open progress both answer S_OK. An
// exception inside either becomes E_OUTOFMEMORY. QueryInterface answers IUnknown only. Created
// with a count of 0 (the creator takes the first reference); lives for one OpenArchiveFile call
// on the extraction thread.
class COpenSinkRelay : public CUnknownOnlyImpl<IArchiveOpenSink> {
public:
    // `openProgress` is borrowed and may be null; it must outlive the relay's use.
    explicit COpenSinkRelay(IOpenProgress* openProgress) : m_openProgress(openProgress) {}

    STDMETHODIMP ReportOpenTotal(const UINT64* files, const UINT64* bytes) override;
    STDMETHODIMP ReportOpenCompleted(const UINT64* files, const UINT64* bytes) override;

    CWideString folderPrefix;  // folder of the archive file, ending with a separator
    CEntryInfo fileInfo;       // the file being opened: the archive or its ".dat" sibling

private:
    ~COpenSinkRelay() override = default;

    IOpenProgress* m_openProgress;  // borrowed, may be null
};
