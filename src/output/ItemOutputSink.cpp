#include "output/ItemOutputSink.h"

#include <new>

#include "archive/PropertyIds.h"
#include "output/DigestManifest.h"
#include "output/ItemPath.h"
#include "platform/DeleteFileForced.h"
#include "platform/EntryInfo.h"
#include "platform/FileSystemCalls.h"
#include "platform/FindFileInfo.h"
#include "platform/OutOfMemory.h"
#include "platform/PathForms.h"
#include "platform/PropertyValue.h"

// A face of the sink for one more thread of items: the sink's item operations on an item in
// progress of its own.
class CItemOutputSink::CLane final : public CUnknownImpl<IArchiveExtractSink, IExtractResultSink> {
public:
    explicit CLane(CItemOutputSink* sink) : m_sink(sink), m_sinkReference(sink) {}

    STDMETHODIMP ReportTotal(UINT64 /*total*/) override { return S_OK; }
    STDMETHODIMP ReportCompleted(const UINT64* /*completed*/) override
    {
        RETURN_IF_NOT_OK(m_sink->m_failure.load());
        return m_sink->m_progress.CheckContinue();
    }
    STDMETHODIMP OpenItemOutput(UINT32 index, ISequentialWriter** stream,
                                EExtractMode mode) override
    {
        return m_sink->OpenItemOutputOf(m_item, index, stream, mode);
    }
    STDMETHODIMP PrepareItem(EExtractMode mode) override
    {
        m_item.extract = mode == EExtractMode::Extract;
        return S_OK;
    }
    STDMETHODIMP ReportItemResult(EItemResult result) override
    {
        return m_sink->ReportItemResultOf(m_item, result);
    }
    STDMETHODIMP ReportFolderResult(INT32 indexKind, UINT32 index, EItemResult result) override
    {
        return m_sink->ReportFolderResult(indexKind, index, result);
    }

private:
    ~CLane() override { DropHeldStream(m_item); }

    CItemOutputSink* m_sink;
    CComPtr<IArchiveExtractSink> m_sinkReference;  // keeps m_sink alive
    CItemInProgress m_item;
};

CItemOutputSink::~CItemOutputSink()
{
    m_verifier.Finish(/*abandon=*/true, nullptr);
    DropHeldStream(m_item);
    m_handler.Release();
}

STDMETHODIMP CItemOutputSink::OpenLane(IArchiveExtractSink** lane)
{
    *lane = nullptr;
    // Checked on the items' own threads, lanes would share the read-back buffer.
    if (!m_checkInBackground)
        return E_NOTIMPL;
    CLane* made = new (std::nothrow) CLane(this);
    if (made == nullptr)
        return E_OUTOFMEMORY;
    made->AddRef();
    *lane = made;
    return S_OK;
}

void CItemOutputSink::Init(IArchiveHandler* handler, const CWideString& outputFolder,
                           const CWideString& defaultItemPath,
                           const FILETIME* defaultModificationTime, UINT32 defaultAttributes)
{
    m_verifier.Finish(/*abandon=*/true, nullptr);
    m_message.Empty();
    m_dataError = false;
    m_failure.store(S_OK);
    m_tally.Reset();
    m_madeFolders.clear();
    m_folderItemsTaken.clear();
    m_defaultItemPath = defaultItemPath;
    m_defaultModificationTime = *defaultModificationTime;
    m_defaultAttributes = defaultAttributes;
    m_handler = handler;
    m_outputFolder = outputFolder;
    AddTrailingSeparator(m_outputFolder);
}

HRESULT CItemOutputSink::Fail(HRESULT result)
{
    CCriticalSectionLock lock(m_failureLock);
    if (m_failure.load() == S_OK)
        m_failure.store(result);
    return m_failure.load();
}

HRESULT CItemOutputSink::FailForData()
{
    CCriticalSectionLock lock(m_failureLock);
    if (m_failure.load() == S_OK)
        m_dataError = true;
    return Fail(E_FAIL);
}

HRESULT CItemOutputSink::FailWithMessage(const char* message)
{
    CCriticalSectionLock lock(m_failureLock);
    if (m_failure.load() == S_OK)
        m_message = message;
    return Fail(E_FAIL);
}

HRESULT CItemOutputSink::RecordCheck(CVerifyingFileWriter* writer, uint32_t entry, HRESULT result)
{
    // A check called off decides nothing: whatever called it off is the run's result.
    if (result == E_ABORT)
        return E_ABORT;
    // A failed check keeps the writer held by its caller: its file stays open until the writer
    // goes.
    if (result == E_FAIL)
        return FailForData();
    if (result != S_OK)
        return Fail(result);
    {
        CCriticalSectionLock lock(m_tallyLock);
        m_tally.MarkVerified(entry);
    }
    if (m_heldFiles != nullptr && !m_heldFiles->Keep(writer))
        return Fail(E_OUTOFMEMORY);
    return S_OK;
}

void CItemOutputSink::FileChecked(CVerifyingFileWriter* writer, uint32_t entry, HRESULT result)
{
    RecordCheck(writer, entry, result);
}

HRESULT CItemOutputSink::ConcludeRun(HRESULT extractResult)
{
    // Checks still running decide the run as much as the items did; after a failure they have
    // nothing left to decide.
    const bool failed = m_failure.load() != S_OK || extractResult != S_OK;
    const HRESULT checks = m_verifier.Finish(/*abandon=*/failed, &m_progress);
    if (m_failure.load() != S_OK)
        return m_failure.load();
    // A file whose item brought more than its listed size: damaged or forged data.
    if (extractResult == kResultPastListedSize)
        return FailForData();
    if (extractResult != S_OK)
        return extractResult;
    RETURN_IF_NOT_OK(checks);
    // A listed file that never came would leave the setup program to load whatever the system
    // finds under its name.
    if (!m_tally.AllVerified())
        return FailForData();
    return S_OK;
}

STDMETHODIMP CItemOutputSink::ReportTotal(UINT64 total)
{
    m_progress.AnnounceTotal(total);
    return S_OK;
}

STDMETHODIMP CItemOutputSink::ReportCompleted(const UINT64* completed)
{
    // Stops the decoders as soon as the run has failed.
    RETURN_IF_NOT_OK(m_failure.load());
    RETURN_IF_NOT_OK(m_progress.CheckContinue());
    if (completed != nullptr)
        m_progress.SetCompleted(*completed);
    return S_OK;
}

HRESULT CItemOutputSink::ReadItemPath(UINT32 index, CWideString& path)
{
    CPropertyValue value;
    RETURN_IF_FAILED(m_handler->GetItemProperty(index, kpidPath, &value));
    if (value.vt == VT_EMPTY) {
        path = m_defaultItemPath;
        return S_OK;
    }
    if (value.vt != VT_BSTR)
        return E_FAIL;
    path.AssignBstr(value.bstrVal);
    return S_OK;
}

HRESULT CItemOutputSink::ReadItemFacts(UINT32 index, CItemInProgress& item, bool& isDirectory,
                                       bool& isAntiItem)
{
    CPropertyValue value;
    RETURN_IF_FAILED(m_handler->GetItemProperty(index, kpidAttrib, &value));
    if (value.vt == VT_EMPTY)
        item.attributes = m_defaultAttributes;
    else if (value.vt == VT_UI4)
        item.attributes = value.ulVal;
    else
        return E_FAIL;

    value.Clear();
    RETURN_IF_FAILED(m_handler->GetItemProperty(index, kpidIsDir, &value));
    // Any kind counts: the handler clears the record, so an absent flag reads as zero.
    isDirectory = value.uiVal != 0;

    value.Clear();
    RETURN_IF_FAILED(m_handler->GetItemProperty(index, kpidIsAnti, &value));
    isAntiItem = value.vt == VT_BOOL && value.boolVal != VARIANT_FALSE;

    value.Clear();
    RETURN_IF_FAILED(m_handler->GetItemProperty(index, kpidMTime, &value));
    if (value.vt == VT_EMPTY)
        item.modificationTime = m_defaultModificationTime;
    else if (value.vt == VT_FILETIME)
        item.modificationTime = value.filetime;
    else
        return E_FAIL;
    return S_OK;
}

void CItemOutputSink::CreateFoldersOnTheWay(const CWideStringVector& parts, uint32_t count)
{
    CWideString folder = m_outputFolder;
    for (uint32_t i = 0; i < count; i++) {
        folder += parts[i];
        std::wstring key(folder.Ptr(), folder.Len());
        if (m_madeFolders.count(key) == 0 && CreateFolder(folder))
            m_madeFolders.insert(std::move(key));
        folder += L'\\';
    }
}

void CItemOutputSink::DropHeldStream(CItemInProgress& item)
{
    item.heldStream.Release();
    item.writer = nullptr;
}

STDMETHODIMP CItemOutputSink::OpenItemOutput(UINT32 index, ISequentialWriter** stream,
                                             EExtractMode mode)
{
    return OpenItemOutputOf(m_item, index, stream, mode);
}

HRESULT CItemOutputSink::OpenItemOutputOf(CItemInProgress& item, UINT32 index,
                                          ISequentialWriter** stream, EExtractMode mode)
{
    RETURN_IF_NOT_OK(m_failure.load());
    if (m_progress.IsStopRequested())
        return E_ABORT;
    DropHeldStream(item);
    item.fullPath.Empty();
    HRESULT result = E_FAIL;
    // The folder memory and the path texts allocate; this may run on a coder's thread, where a
    // lack of memory must end the run as a result, not as an exception.
    try {
        result = OpenItem(item, index, stream, mode);
    } catch (...) {
        result = ResultOfCaughtException();
    }
    if (FAILED(result) && result != E_ABORT)
        return Fail(result);
    return result;
}

HRESULT CItemOutputSink::OpenItem(CItemInProgress& item, UINT32 index, ISequentialWriter** stream,
                                  EExtractMode mode)
{
    CWideString itemPath;
    RETURN_IF_NOT_OK(ReadItemPath(index, itemPath));
    if (mode != EExtractMode::Extract) {
        *stream = nullptr;
        return S_OK;
    }
    bool isDirectory = false;
    bool isAntiItem = false;
    RETURN_IF_NOT_OK(ReadItemFacts(index, item, isDirectory, isAntiItem));
    if (isAntiItem)
        return FailForData();
    if (itemPath.IsEmpty())
        return E_FAIL;

    // Nothing reaches the disk before the path is known to stay below the output folder and to
    // name a plain file or folder there.
    CWideStringVector parts;
    if (!SplitItemPath(itemPath, isDirectory, parts))
        return FailWithMessage("Can not open output file");
    if (isDirectory)
        return OpenFolderItem(item, parts);
    return OpenFileItem(item, index, itemPath, parts, stream);
}

HRESULT CItemOutputSink::OpenFolderItem(CItemInProgress& item, const CWideStringVector& parts)
{
    // The output folder itself (an archive of "." and what is below it): nothing to create.
    if (parts.Size() == 0)
        return S_OK;
    CCriticalSectionLock lock(m_placesLock);
    CreateFoldersOnTheWay(parts, parts.Size());
    const CWideString fullPath = m_outputFolder + JoinItemPath(parts);
    // The same folder named again has nothing left to change; its first item's time stays.
    std::wstring key(fullPath.Ptr(), fullPath.Len());
    if (m_folderItemsTaken.count(key) != 0)
        return S_OK;
    // A file of this run may already have the name; it must keep its time and attributes.
    const uint32_t attributes = GetPathAttributes(fullPath);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return FailWithMessage("Can not open output file");
    SetPathTimes(fullPath, nullptr, nullptr, &item.modificationTime);
    m_folderItemsTaken.insert(std::move(key));
    item.fullPath = fullPath;
    return S_OK;
}

HRESULT CItemOutputSink::IsListedSize(UINT32 index, uint64_t listedSize, bool& listed)
{
    CPropertyValue value;
    RETURN_IF_FAILED(m_handler->GetItemProperty(index, kpidSize, &value));
    // A size of any other kind, or none, is not the listed one either.
    listed = value.vt == VT_UI8 && value.uhVal.QuadPart == listedSize;
    return S_OK;
}

HRESULT CItemOutputSink::OpenFileItem(CItemInProgress& item, UINT32 index,
                                      const CWideString& itemPath, const CWideStringVector& parts,
                                      ISequentialWriter** stream)
{
    // The manifest decides before any byte is written: an unlisted path, a listed one that came
    // before, or one whose item claims another size than the listed one gets nothing on disk.
    CByteVector expectedDigest;
    uint64_t listedSize = 0;
    if (!FindManifestEntry(ManifestPathOf(itemPath), item.entry, expectedDigest, listedSize))
        return FailForData();
    bool sizeListed = false;
    RETURN_IF_NOT_OK(IsListedSize(index, listedSize, sizeListed));
    if (!sizeListed)
        return FailForData();
    bool claimed = false;
    {
        CCriticalSectionLock lock(m_tallyLock);
        claimed = m_tally.Claim(item.entry);
    }
    if (!claimed)
        return FailForData();

    const CWideString fullPath = m_outputFolder + JoinItemPath(parts);
    CComPtr<CVerifyingFileWriter> writer(new CVerifyingFileWriter);
    {
        // A folder item of another lane must not come between the clearing of this place and
        // the file's creation.
        CCriticalSectionLock lock(m_placesLock);
        CreateFoldersOnTheWay(parts, parts.Size() - 1);
        // In a fresh folder the place is almost always free: a new file is made at once, which
        // fails when anything stands there, and only then is the place looked at and cleared.
        if (!writer->Create(fullPath, /*createAlways=*/false, expectedDigest, listedSize)) {
            writer = new CVerifyingFileWriter;
            CEntryInfo existing;
            if (FindFileInfo(fullPath, existing) && !DeleteFileForced(fullPath))
                return FailWithMessage("Can not delete output file");
            if (!writer->Create(fullPath, /*createAlways=*/true, expectedDigest, listedSize))
                return FailWithMessage("Can not open output file");
        }
        // One read-back buffer serves every check of the run: a fresh one per file would cost
        // its pages again each time.
        if (!m_readBackBuffer)
            m_readBackBuffer.reset(new (std::nothrow) uint8_t[kReadBackBufferSize]);
        if (m_readBackBuffer)
            writer->LendReadBackBuffer(m_readBackBuffer.get(), kReadBackBufferSize);
    }
    item.writer = writer.Get();
    ISequentialWriter* const face = static_cast<IRandomWriter*>(writer.Detach());
    item.heldStream = face;
    *stream = face;
    item.fullPath = fullPath;
    return S_OK;
}

STDMETHODIMP CItemOutputSink::PrepareItem(EExtractMode mode)
{
    m_item.extract = mode == EExtractMode::Extract;
    return S_OK;
}

STDMETHODIMP CItemOutputSink::ReportItemResult(EItemResult result)
{
    return ReportItemResultOf(m_item, result);
}

HRESULT CItemOutputSink::ReportItemResultOf(CItemInProgress& item, EItemResult result)
{
    if (m_failure.load() != S_OK) {
        DropHeldStream(item);
        return m_failure.load();
    }
    if (result != EItemResult::Ok) {
        DropHeldStream(item);
        if (result == EItemResult::UnsupportedMethod)
            return FailWithMessage("Unsupported Method");
        return FailForData();
    }
    const HRESULT finished = FinishItem(item);
    if (finished != S_OK)
        return Fail(finished);
    return S_OK;
}

HRESULT CItemOutputSink::FinishItem(CItemInProgress& item)
{
    bool attributesSet = false;
    if (item.heldStream) {
        item.writer->SetModificationTime(item.modificationTime);
        // With the data written, through the write handle: setting them by path would open the
        // file once more.
        attributesSet = item.extract && item.writer->SetAttributes(item.attributes);
        if (m_checkInBackground) {
            RETURN_IF_NOT_OK(item.writer->Seal());
            RETURN_IF_NOT_OK(m_verifier.Submit(item.writer, item.entry));
        } else {
            const HRESULT checked = item.writer->Close();
            RETURN_IF_NOT_OK(RecordCheck(item.writer, item.entry, checked));
        }
    }
    DropHeldStream(item);
    // Only now, with the data on disk, may a read-only attribute go on.
    if (item.extract && !attributesSet && !item.fullPath.IsEmpty())
        SetPathAttributes(item.fullPath, item.attributes);
    return S_OK;
}

STDMETHODIMP CItemOutputSink::ReportFolderResult(INT32 /*indexKind*/, UINT32 /*index*/,
                                                 EItemResult result)
{
    RETURN_IF_NOT_OK(m_failure.load());
    if (result == EItemResult::Ok)
        return S_OK;
    if (result == EItemResult::UnsupportedMethod)
        return FailWithMessage("Unsupported Method");
    return FailForData();
}

STDMETHODIMP CItemOutputSink::CheckOpenContinue()
{
    return m_progress.CheckContinue();
}

STDMETHODIMP CItemOutputSink::SetOpenTotal(const UINT64* /*files*/, const UINT64* /*bytes*/)
{
    return S_OK;
}

STDMETHODIMP CItemOutputSink::SetOpenCompleted(const UINT64* /*files*/, const UINT64* /*bytes*/)
{
    return m_progress.CheckContinue();
}

STDMETHODIMP CItemOutputSink::OpenReserved()
{
    return S_OK;
}
