#include "output/ItemOutputSink.h"

#include "archive/PropertyIds.h"
#include "platform/DeleteFileForced.h"
#include "platform/EntryInfo.h"
#include "platform/FileSystemCalls.h"
#include "platform/FindFileInfo.h"
#include "platform/PathForms.h"
#include "platform/PropertyValue.h"

CItemOutputSink::~CItemOutputSink()
{
    if (m_progressWindow.Window() != nullptr)
        DestroyWindow(m_progressWindow.Window());
    DropHeldStream();
    m_handler.Release();
}

void CItemOutputSink::Init(IArchiveHandler* handler, const CWideString& outputFolder,
                           const CWideString& defaultItemPath,
                           const FILETIME* defaultModificationTime, UINT32 defaultAttributes)
{
    m_message.Empty();
    m_dataError = false;
    m_defaultItemPath = defaultItemPath;
    m_defaultModificationTime = *defaultModificationTime;
    m_defaultAttributes = defaultAttributes;
    m_handler = handler;
    m_outputFolder = outputFolder;
    AddTrailingSeparator(m_outputFolder);
}

STDMETHODIMP CItemOutputSink::ReportTotal(UINT64 total)
{
    m_progressWindow.Shared().AnnounceTotal(total);
    return S_OK;
}

STDMETHODIMP CItemOutputSink::ReportCompleted(const UINT64* completed)
{
    RETURN_IF_NOT_OK(m_progressWindow.Shared().CheckContinue());
    if (completed != nullptr)
        m_progressWindow.Shared().SetCompleted(*completed);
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

HRESULT CItemOutputSink::ReadItemFacts(UINT32 index, bool& isDirectory, bool& isAntiItem)
{
    CPropertyValue value;
    RETURN_IF_FAILED(m_handler->GetItemProperty(index, kpidAttrib, &value));
    if (value.vt == VT_EMPTY)
        m_attributes = m_defaultAttributes;
    else if (value.vt == VT_UI4)
        m_attributes = value.ulVal;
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
        m_modificationTime = m_defaultModificationTime;
    else if (value.vt == VT_FILETIME)
        m_modificationTime = value.filetime;
    else
        return E_FAIL;
    return S_OK;
}

void CItemOutputSink::CreateFoldersOnTheWay(const CWideStringVector& parts, uint32_t count) const
{
    CWideString folder = m_outputFolder;
    for (uint32_t i = 0; i < count; i++) {
        folder += parts[i];
        CreateFolder(folder);
        folder += L'\\';
    }
}

void CItemOutputSink::DropHeldStream()
{
    m_heldStream.Release();
    m_currentWriter = nullptr;
}

STDMETHODIMP CItemOutputSink::OpenItemOutput(UINT32 index, ISequentialWriter** stream,
                                             EExtractMode mode)
{
    if (m_progressWindow.Shared().IsStopRequested())
        return E_ABORT;
    DropHeldStream();

    CWideString itemPath;
    RETURN_IF_NOT_OK(ReadItemPath(index, itemPath));
    if (mode != EExtractMode::Extract) {
        *stream = nullptr;
        return S_OK;
    }
    bool isDirectory = false;
    bool isAntiItem = false;
    RETURN_IF_NOT_OK(ReadItemFacts(index, isDirectory, isAntiItem));

    CWideStringVector parts;
    itemPath.SplitIntoParts(parts);
    if (parts.Size() == 0)
        return E_FAIL;
    // The full path is the output folder followed by the item path, so a leading separator or a
    // drive letter stays inside the folder; only ".." parts could climb out of it.
    for (uint32_t i = 0; i < parts.Size(); i++) {
        if (EqualsAscii(parts[i], "..")) {
            m_message = "Can not open output file";
            return E_FAIL;
        }
    }
    const uint32_t folderCount = isDirectory ? parts.Size() : parts.Size() - 1;
    if (!isAntiItem)
        CreateFoldersOnTheWay(parts, folderCount);

    const CWideString fullPath = m_outputFolder + itemPath;
    if (isDirectory) {
        m_currentFullPath = fullPath;
        if (isAntiItem)
            RemoveFolder(fullPath);
        else
            SetPathTimes(fullPath, nullptr, nullptr, &m_modificationTime);
        return S_OK;
    }

    CEntryInfo existing;
    if (FindFileInfo(fullPath, existing) && !DeleteFileForced(fullPath)) {
        m_message = "Can not delete output file";
        return E_FAIL;
    }
    if (isAntiItem) {
        m_currentFullPath = fullPath;
        return S_OK;
    }

    CComPtr<CVerifyingFileWriter> writer(new CVerifyingFileWriter);
    m_currentWriter = writer.Get();
    // The manifest is keyed by the path inside the archive, not by where the file lands.
    if (!writer->Create(fullPath, /*createAlways=*/true, itemPath)) {
        m_message = "Can not open output file";
        m_currentWriter = nullptr;
        return E_FAIL;
    }
    ISequentialWriter* const face = static_cast<IRandomWriter*>(writer.Detach());
    m_heldStream = face;
    *stream = face;
    m_currentFullPath = fullPath;
    return S_OK;
}

STDMETHODIMP CItemOutputSink::PrepareItem(EExtractMode mode)
{
    m_extract = mode == EExtractMode::Extract;
    return S_OK;
}

STDMETHODIMP CItemOutputSink::ReportItemResult(EItemResult result)
{
    if (result != EItemResult::Ok) {
        DropHeldStream();
        if (result == EItemResult::UnsupportedMethod)
            m_message = "Unsupported Method";
        else
            m_dataError = true;
        return E_FAIL;
    }
    if (m_heldStream) {
        m_currentWriter->SetModificationTime(m_modificationTime);
        // A failed verification keeps the writer held: its file stays open until the next item
        // or the end of the run.
        RETURN_IF_NOT_OK(m_currentWriter->Close());
    }
    DropHeldStream();
    // Only now, with the data on disk, may a read-only attribute go on.
    if (m_extract)
        SetPathAttributes(m_currentFullPath, m_attributes);
    return S_OK;
}

STDMETHODIMP CItemOutputSink::CheckOpenContinue()
{
    return m_progressWindow.Shared().CheckContinue();
}

STDMETHODIMP CItemOutputSink::SetOpenTotal(const UINT64* /*files*/, const UINT64* /*bytes*/)
{
    return S_OK;
}

STDMETHODIMP CItemOutputSink::SetOpenCompleted(const UINT64* /*files*/, const UINT64* /*bytes*/)
{
    return m_progressWindow.Shared().CheckContinue();
}

STDMETHODIMP CItemOutputSink::OpenReserved()
{
    return S_OK;
}
