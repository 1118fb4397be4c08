// The sink through which one extraction run turns archive items into files and folders.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <unordered_set>

#include "archive/ArchiveInterfaces.h"
#include "archive/OpenProgress.h"
#include "base/ComPtr.h"
#include "base/UnknownImpl.h"
#include "output/BackgroundVerifier.h"
#include "output/HeldFiles.h"
#include "output/ManifestTally.h"
#include "output/ProgressShared.h"
#include "output/VerifyingFileWriter.h"
#include "platform/WideString.h"
#include "platform/WideStringVector.h"

// One per extraction run; created with `new` (reference count 0) and destroyed by its final
// Release. Its reference-counted face is
// IArchiveExtractSink; QueryInterface answers IUnknown with it, IExtractResultSink and
// IExtractLaneSource, and nothing else (E_NOINTERFACE and a null pointer). Its second face,
// IOpenProgress, shares the object and is handed to the archive opening.
//
// The sink is where a run's failure is decided. Every file is written through a
// CVerifyingFileWriter: its item path must be listed in the digest manifest before the file is
// created, no listed path may be written twice, and the file's digest is checked when its item
// ends. The first failure the sink meets (a refused item, a failed item or folder, a failed check)
// is kept: every later item and progress call answers it at once, and ConcludeRun gives it back
// whatever the extract operation returned.
//
// Threads: the item operations of one face (the sink itself or one of its lanes) come one at a
// time from whichever thread runs the folder's final coder; different lanes are called at the
// same time. What they share (the tally, the folders made, the kept failure, the verifier) is
// guarded by locks. The progress operations touch only the run's shared progress state, under
// its lock, and the kept failure. With checks in the background, the verifier's thread also
// records checks and failures, under their locks.
class CItemOutputSink
    : public CUnknownImpl<IArchiveExtractSink, IExtractResultSink, IExtractLaneSource>,
      public IOpenProgress,
      private IVerificationListener {
public:
    CItemOutputSink() : m_verifier(*this) {}

    // From now on a finished file is sealed (held read-only) when its item ends and its digest
    // is checked on a thread of its own while the next items are written; a failed check fails
    // the run from then on (every later item and progress call answers it) and ConcludeRun waits
    // for the last checks. Without it (the start) each file is checked before its item's
    // ReportItemResult returns.
    void CheckInBackground() { m_checkInBackground = true; }

    // Starts a run: clears the message, the data-error flag, the kept failure and the tally of
    // delivered manifest entries, keeps the three defaults (for items without a path, a
    // modification time or attributes), holds `handler` (releasing the one held before) and keeps
    // `outputFolder` with a trailing backslash unless it is empty or already ends with a
    // separator. `handler` is asked for the items' properties. May throw std::bad_alloc.
    void Init(IArchiveHandler* handler, const CWideString& outputFolder,
              const CWideString& defaultItemPath, const FILETIME* defaultModificationTime,
              UINT32 defaultAttributes);

    // Where the checked files go once their item has ended, held open read-only (borrowed; must
    // outlive the run). Without it (null, the start) each checked file is closed at once.
    void KeepVerifiedFilesIn(CHeldFiles* heldFiles) { m_heldFiles = heldFiles; }

    // The verdict of the run, the one place that decides whether it failed. Call once, after the
    // extract operation returned `extractResult`. Checks still running in the background are
    // waited for when the run has not failed yet (and called off otherwise, or when a stop is
    // requested meanwhile: E_ABORT). The sink's first failure wins, whatever that result is;
    // then a failing `extractResult` (E_ABORT after a cancel, S_FALSE for a folder whose data
    // error no item heard of, ...), where kResultPastListedSize (a file that brought more than
    // its listed size) counts as damaged data (E_FAIL, data-error flag); then a listed file that
    // never arrived (E_FAIL, data-error flag). S_OK only when every listed file was written and
    // checked once.
    HRESULT ConcludeRun(HRESULT extractResult);

    // A further face for items decoded on another thread at the same time (IExtractLaneSource):
    // an extract sink with an item in progress of its own, whose items are decided, written,
    // checked and counted like the sink's own. Its ReportTotal is ignored and its
    // ReportCompleted only answers the kept failure or a stop (the run's count comes through the
    // sink). Only while checks run in the background (one read-back buffer serves them all);
    // E_NOTIMPL before. E_OUTOFMEMORY when it cannot be made.
    STDMETHODIMP OpenLane(IArchiveExtractSink** lane) override;

    // Under the progress lock: total := `total`, completed := 0. S_OK.
    STDMETHODIMP ReportTotal(UINT64 total) override;
    // The kept failure once the run failed; E_ABORT once a stop was requested (waits while the
    // Cancel question is open); otherwise stores *completed when given. S_OK.
    STDMETHODIMP ReportCompleted(const UINT64* completed) override;

    // Decides the item's output. The kept failure once the run failed; E_ABORT when a stop was
    // requested. Test and Skip modes: S_OK without a stream and nothing touched on disk. Extract:
    // the item's path must name a place below the output folder (SplitItemPath): otherwise E_FAIL
    // with "Can not open output file" and nothing created. A directory is created with the
    // folders on its way and gets its modification time; no stream. A file must be listed in the
    // manifest under its item path (ManifestPathOf), declare the listed size (kpidSize) and not
    // have been delivered before in this run: otherwise E_FAIL with the data-error flag and
    // nothing created. Then it goes to its place
    // (the parts joined, "." parts dropped): the folders on the way are created, what exists
    // there is replaced, and a verifying writer is handed out in *stream (the caller owns that
    // reference). Further E_FAIL cases: an anti-item (data-error flag; a fresh folder holds
    // nothing to remove), an empty path or a property of an unexpected kind (no message), a
    // directory whose place holds something that is not a folder ("Can not open output file"),
    // a place that cannot be cleared ("Can not delete output file"), a file that cannot be
    // created ("Can not open output file"). A failing property query is returned as it came.
    // Every failure but E_ABORT is kept.
    STDMETHODIMP OpenItemOutput(UINT32 index, ISequentialWriter** stream,
                                EExtractMode mode) override;
    // Remembers whether the item is extracted (mode Extract). S_OK.
    STDMETHODIMP PrepareItem(EExtractMode mode) override;
    // Ends the item. The kept failure once the run failed. A non-zero result gives E_FAIL:
    // "Unsupported Method" for UnsupportedMethod, the data-error flag for every other. Ok: the
    // file written gets its modification time and is closed and checked; a failing check gives
    // E_FAIL with the data-error flag, another failing Close its result as it came. A checked
    // file goes to the held files (E_OUTOFMEMORY when they cannot take it). Then the attributes
    // are applied when the item was extracted. S_OK. Every failure is kept.
    STDMETHODIMP ReportItemResult(EItemResult result) override;
    // Hears a folder whose every item was complete when its decoding ended. Ok: S_OK. Otherwise
    // the run fails like an item with that result (E_FAIL, kept); the kept failure once the run
    // failed.
    STDMETHODIMP ReportFolderResult(INT32 indexKind, UINT32 index, EItemResult result) override;

    // IOpenProgress, for the archive opening.
    STDMETHODIMP CheckOpenContinue() override;
    STDMETHODIMP SetOpenTotal(const UINT64* files, const UINT64* bytes) override;
    STDMETHODIMP SetOpenCompleted(const UINT64* files, const UINT64* bytes) override;
    STDMETHODIMP OpenReserved() override;

    // The face to give to the archive opening; valid while the sink lives.
    IOpenProgress* OpenProgress() { return this; }
    // The run's progress state: the sink writes the counts and obeys stop and pause requests;
    // whoever shows the progress reads the counts and requests pauses and stops through it. Lives
    // as long as the sink; safe from any thread.
    CProgressShared& Progress() { return m_progress; }

    // The last failure text of the sink; empty when none. Read after the run.
    const CWideString& Message() const { return m_message; }
    // Set when the run failed for damaged data: an item or folder result other than Ok and
    // UnsupportedMethod, an item the manifest does not list, that declares another size or that
    // came twice, a file that brought more than its listed size, a failed check, an anti-item,
    // or a listed file that never arrived.
    bool DataError() const { return m_dataError; }

private:
    class CLane;

    // What the sink knows of the item a face has in progress.
    struct CItemInProgress {
        CWideString fullPath;  // gets its attributes; may be empty
        bool extract = false;  // the item is extracted (PrepareItem)
        FILETIME modificationTime{};
        UINT32 attributes = 0;
        CVerifyingFileWriter* writer = nullptr;  // kept alive by heldStream
        CComPtr<ISequentialWriter> heldStream;   // the writer as handed out
        uint32_t entry = 0;                      // manifest entry of the file
    };

    ~CItemOutputSink() override;

    // The item operations for the item of one face.
    HRESULT OpenItemOutputOf(CItemInProgress& item, UINT32 index, ISequentialWriter** stream,
                             EExtractMode mode);
    HRESULT ReportItemResultOf(CItemInProgress& item, EItemResult result);

    // Reads the item's path, VT_EMPTY giving the default; E_FAIL for another kind.
    HRESULT ReadItemPath(UINT32 index, CWideString& path);
    // Reads attributes, directory and anti flags and the modification time of an item to extract.
    HRESULT ReadItemFacts(UINT32 index, CItemInProgress& item, bool& isDirectory, bool& isAntiItem);
    // OpenItemOutput without the kept failure's bookkeeping.
    HRESULT OpenItem(CItemInProgress& item, UINT32 index, ISequentialWriter** stream,
                     EExtractMode mode);
    HRESULT OpenFolderItem(CItemInProgress& item, const CWideStringVector& parts);
    HRESULT OpenFileItem(CItemInProgress& item, UINT32 index, const CWideString& itemPath,
                         const CWideStringVector& parts, ISequentialWriter** stream);
    // Whether item `index` declares `listedSize` bytes (kpidSize); a failing query as it came.
    HRESULT IsListedSize(UINT32 index, uint64_t listedSize, bool& listed);
    // ReportItemResult(Ok) for the item in progress, without the bookkeeping.
    HRESULT FinishItem(CItemInProgress& item);
    // Keeps `result` as the run's failure unless one is kept already; returns the kept one.
    HRESULT Fail(HRESULT result);
    // Fails the run for damaged data: data-error flag, E_FAIL.
    HRESULT FailForData();
    // Fails the run with `message` and E_FAIL.
    HRESULT FailWithMessage(const char* message);
    // Creates the folders named by the first `count` parts, each inside the one before, below
    // the output folder; failures are ignored, so existing folders pass. A folder made once in
    // this run is not asked for again. Call under m_placesLock.
    void CreateFoldersOnTheWay(const CWideStringVector& parts, uint32_t count);
    // Releases the stream held for the item in progress.
    static void DropHeldStream(CItemInProgress& item);
    // The outcome of a file's check, wherever it ran: a passed check is counted and the file
    // held (E_OUTOFMEMORY, kept, when the held files cannot take it); a failed one fails the run
    // (E_FAIL with the data-error flag, another result as it came); E_ABORT, a check called off,
    // changes nothing. Returns the answer for the item.
    HRESULT RecordCheck(CVerifyingFileWriter* writer, uint32_t entry, HRESULT result);
    // The verifier's word on a file: RecordCheck.
    void FileChecked(CVerifyingFileWriter* writer, uint32_t entry, HRESULT result) override;

    CComPtr<IArchiveHandler> m_handler;
    CWideString m_outputFolder;  // ends with a separator after Init (unless empty)
    CItemInProgress m_item;      // of the sink's own face; each lane has its own
    CManifestTally m_tally;      // which listed paths this run delivered; under m_tallyLock
    CCriticalSection m_tallyLock;
    // Full paths of the folders this run made, and of the folder items it already took: an
    // archive that names one folder over and over costs one set of file system calls. Under
    // m_placesLock, which also orders the lanes' folder items and file creations.
    std::unordered_set<std::wstring> m_madeFolders;
    std::unordered_set<std::wstring> m_folderItemsTaken;
    CCriticalSection m_placesLock;
    CHeldFiles* m_heldFiles = nullptr;  // borrowed; null: checked files are closed at once
    // Lent to each writer for reading its file back; small enough to stay in the processor's
    // cache between the read and the digest. Made at the first file of a run, under
    // m_placesLock.
    static constexpr UINT32 kReadBackBufferSize = 256 << 10;
    std::unique_ptr<uint8_t[]> m_readBackBuffer;
    // The run's first failure, S_OK while none. Set under m_failureLock by the item operations
    // and the verifier; read without the lock from whichever thread reports.
    std::atomic<HRESULT> m_failure{S_OK};
    CCriticalSection m_failureLock;  // also guards m_dataError and m_message while the run goes
    CWideString m_defaultItemPath;
    FILETIME m_defaultModificationTime{};
    UINT32 m_defaultAttributes = 0;
    CProgressShared m_progress;
    bool m_dataError = false;
    CWideString m_message;
    bool m_checkInBackground = false;
    // Declared last: its thread, which calls back into the fields above, ends before they go.
    CBackgroundVerifier m_verifier;
};
