// The sink through which one extraction run turns archive items into files and folders.
#pragma once

#include <windows.h>

#include "archive/ArchiveInterfaces.h"
#include "archive/OpenProgress.h"
#include "decoding/ComPtr.h"
#include "decoding/UnknownImpl.h"
#include "extraction/ProgressWindow.h"
#include "output/VerifyingFileWriter.h"
#include "platform/WideString.h"
#include "platform/WideStringVector.h"

// One per extraction run; created with `new` (reference count 0) and destroyed by its final
// Release, together with the progress window if that still exists. Its reference-counted face is
// IArchiveExtractSink (QueryInterface answers IUnknown only, so callers find no further
// interfaces: anything else gets E_NOINTERFACE and a null pointer); its second face,
// IOpenProgress, shares the object and is handed to the archive opening. Every file is written
// through a CVerifyingFileWriter, so each file is checked against the digest manifest when its
// item ends.
//
// Threads: the item operations come one at a time from whichever thread runs the folder's final
// coder; the progress operations touch only the progress window's shared state, under its lock.
// The reference count is plain: references change only on the thread that owns the run.
class CItemOutputSink : public CUnknownOnlyImpl<IArchiveExtractSink>, public IOpenProgress {
public:
    // Starts a run: clears the message and the data-error flag, keeps the three defaults (for
    // items without a path, a modification time or attributes), holds `handler` (releasing the
    // one held before) and keeps `outputFolder` with a trailing backslash unless it is empty or
    // already ends with a separator. `handler` is asked for the items' properties.
    void Init(IArchiveHandler* handler, const CWideString& outputFolder,
              const CWideString& defaultItemPath, const FILETIME* defaultModificationTime,
              UINT32 defaultAttributes);

    // Under the progress lock: total := `total`, completed := 0. S_OK.
    STDMETHODIMP ReportTotal(UINT64 total) override;
    // E_ABORT once a stop was requested (waits while the Cancel question is open); otherwise
    // stores *completed when given. S_OK.
    STDMETHODIMP ReportCompleted(const UINT64* completed) override;

    // Decides the item's output. E_ABORT when a stop was requested. Test and Skip modes: S_OK
    // without a stream and nothing touched on disk. Extract: creates the folders on the way,
    // replaces what exists at the path of a file, and hands out a verifying writer in *stream
    // (the caller owns that reference); directories and anti-items get no stream. E_FAIL for an
    // empty path, for a property of an unexpected kind, and with a message for a ".." part ("Can
    // not open output file", nothing created), a path that cannot be cleared ("Can not delete
    // output file") or a file that cannot be created ("Can not open output file"). A failing
    // property query is returned as it came.
    STDMETHODIMP OpenItemOutput(UINT32 index, ISequentialWriter** stream,
                                EExtractMode mode) override;
    // Remembers whether the item is extracted (mode Extract). S_OK.
    STDMETHODIMP PrepareItem(EExtractMode mode) override;
    // Ends the item. A non-zero result gives E_FAIL: "Unsupported Method" for UnsupportedMethod,
    // the data-error flag for every other. Ok: the file written gets its modification time and
    // is closed and verified (a failing Close is returned as it came: a digest mismatch, a path
    // the manifest does not list, a close error); then the attributes are applied when the item
    // was extracted. S_OK.
    STDMETHODIMP ReportItemResult(EItemResult result) override;

    // IOpenProgress, for the archive opening.
    STDMETHODIMP CheckOpenContinue() override;
    STDMETHODIMP SetOpenTotal(const UINT64* files, const UINT64* bytes) override;
    STDMETHODIMP SetOpenCompleted(const UINT64* files, const UINT64* bytes) override;
    STDMETHODIMP OpenReserved() override;

    // The face to give to the archive opening; valid while the sink lives.
    IOpenProgress* OpenProgress() { return this; }
    // The progress window this run shows (if it shows one) and whose shared state it writes.
    CProgressWindow& ProgressWindow() { return m_progressWindow; }

    // The last failure text of the sink; empty when none. Read after the run.
    const CWideString& Message() const { return m_message; }
    // Set when an item ended with a result other than Ok and UnsupportedMethod.
    bool DataError() const { return m_dataError; }

private:
    ~CItemOutputSink() override;

    // Reads the item's path, VT_EMPTY giving the default; E_FAIL for another kind.
    HRESULT ReadItemPath(UINT32 index, CWideString& path);
    // Reads attributes, directory and anti flags and the modification time of an item to extract.
    HRESULT ReadItemFacts(UINT32 index, bool& isDirectory, bool& isAntiItem);
    // Creates the folders named by the first `count` parts, each inside the one before, below
    // the output folder; failures are ignored, so existing folders pass.
    void CreateFoldersOnTheWay(const CWideStringVector& parts, uint32_t count) const;
    // Releases the stream held for the item in progress.
    void DropHeldStream();

    CComPtr<IArchiveHandler> m_handler;
    CWideString m_outputFolder;       // ends with a separator after Init (unless empty)
    CWideString m_currentFullPath;    // of the item in progress; gets the attributes at its end
    bool m_extract = false;           // the item in progress is extracted (PrepareItem)
    FILETIME m_modificationTime{};    // of the item in progress
    UINT32 m_attributes = 0;          // of the item in progress
    CVerifyingFileWriter* m_currentWriter = nullptr;  // kept alive by m_heldStream
    CComPtr<ISequentialWriter> m_heldStream;          // the writer as handed out
    CWideString m_defaultItemPath;
    FILETIME m_defaultModificationTime{};
    UINT32 m_defaultAttributes = 0;
    CProgressWindow m_progressWindow;
    bool m_dataError = false;
    CWideString m_message;
};
