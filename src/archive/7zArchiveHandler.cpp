/*
 * Implements the 7z handler's opening, closing and property answers. Open closes any previous
 * archive, then OpenStream finds the start header and has a CHeaderReader fill m_catalog; the
 * stream is kept only on success. GetItemProperty and GetHandlerProperty first clear the caller's
 * PROPVARIANT, then build the answer in a CPropertyValue and move it out. A failed Open empties
 * the catalog's lists but keeps its status flags, so the error flags can still be read afterwards.
 */
#include "archive/7zArchiveHandler.h"

#include "archive/HeaderFolderDecoding.h"
#include "archive/PropertyIds.h"
#include "platform/PropertyValue.h"
#include "platform/SystemInfo.h"

namespace NArchive {
namespace N7z {

namespace {

// Budget used when the machine's memory size cannot be read.
constexpr UINT64 kDefaultMemoryBudget = 0x80000000;
// A path of this many units or more, its terminator included, is not given out.
constexpr UINT64 kMaxPathUnits = 0x4000;

// Takes 17/32 of the reported memory, dividing first so the product cannot overflow; 16 GiB gives
// 8.5 GiB.
UINT64 MachineMemoryBudget()
{
    UINT64 size = 0;
    if (!GetMemorySize(size))
        return kDefaultMemoryBudget;
    return size / 32 * 17;
}

// Splits the 64-bit FILETIME count into its low and high 32-bit halves.
void SetFileTimeValue(CPropertyValue& value, UINT64 time)
{
    FILETIME fileTime;
    fileTime.dwLowDateTime = static_cast<DWORD>(time);
    fileTime.dwHighDateTime = static_cast<DWORD>(time >> 32);
    value.SetFileTime(fileTime);
}

// Copies the value only when the list marks the index defined, so an empty or shorter list gives
// false.
template <class T>
bool DefinedValue(const CDefinedList<T>& list, UINT32 index, T& value)
{
    if (!list.IsDefined(index))
        return false;
    value = list.values[index];
    return true;
}

}  // namespace

C7zArchiveHandler::C7zArchiveHandler()
    : C7zArchiveHandler(GetProcessorCount(), MachineMemoryBudget())
{
}

C7zArchiveHandler::C7zArchiveHandler(UINT32 threadCount, UINT64 memoryBudget)
    : m_threadCount(threadCount),
      m_memoryBudget(memoryBudget),
      m_decodeHeaderFolder(DecodeHeaderFolder)
{
}

// Only ever lowers the budget; a value above the current one is ignored.
STDMETHODIMP C7zArchiveHandler::SetMemoryLimit(UINT64 bytes)
{
    if (bytes < m_memoryBudget)
        m_memoryBudget = bytes;
    return S_OK;
}

STDMETHODIMP C7zArchiveHandler::Open(IRandomReader* stream, const UINT64* searchLimit,
                                     IArchiveOpenSink* openSink)
{
    try {
        // Resets the stream and the whole catalog, flags included, so a reused handler starts
        // fresh.
        Close();
        const CComPtr<IArchiveOpenSink> heldSink(openSink);
        const HRESULT result = OpenStream(stream, searchLimit);
        // S_FALSE and failures drop the partial lists but keep the status flags that
        // kpidErrorFlags reports.
        if (result != S_OK)
            m_catalog.ClearContents();
        return result;
    } catch (...) {
        m_catalog.ClearContents();
        return E_OUTOFMEMORY;
    }
}

HRESULT C7zArchiveHandler::OpenStream(IRandomReader* stream, const UINT64* searchLimit)
{
    // Records the current position, then the end as the file size, then seeks back so the search
    // begins where the caller left the stream.
    RETURN_IF_NOT_OK(stream->Seek(0, /*origin=*/1, &m_startPosition));
    RETURN_IF_NOT_OK(stream->Seek(0, /*origin=*/2, &m_fileSize));
    RETURN_IF_NOT_OK(stream->Seek(static_cast<INT64>(m_startPosition), /*origin=*/0, nullptr));

    UINT64 archiveStart = 0;
    RETURN_IF_NOT_OK(
        FindStartHeader(stream, m_startPosition, searchLimit, m_startHeader, &archiveStart));

    CHeaderReader reader(stream, archiveStart, m_fileSize, m_startHeader);
    reader.SetFolderDecoder(m_decodeHeaderFolder);
    RETURN_IF_NOT_OK(reader.ReadCatalog(m_catalog));
    // The stream is held only once the whole catalog has been read.
    m_stream = stream;
    return S_OK;
}

STDMETHODIMP C7zArchiveHandler::Close()
{
    try {
        m_stream.Release();
        m_catalog.Clear();
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP C7zArchiveHandler::GetItemCount(UINT32* count)
{
    *count = m_catalog.ItemCount();
    return S_OK;
}

STDMETHODIMP C7zArchiveHandler::GetItemProperty(UINT32 index, PROPID propId, PROPVARIANT* value)
{
    RETURN_IF_FAILED(CPropertyValue::ClearRecord(value));
    const CArchiveCatalog& catalog = m_catalog;
    const CItemRecord& item = catalog.items[index];
    CPropertyValue answer;
    UINT64 number64 = 0;
    UINT32 number32 = 0;
    switch (propId) {
    // Names are stored one after another, each with a 0 unit after it, so the offset difference
    // counts that unit too. With offsets 10 and 14 the item has 4 units and a path of 3
    // characters, with forward slashes turned into backslashes.
    case kpidPath: {
        if (catalog.nameOffsets.empty())
            break;
        const UINT64 start = catalog.nameOffsets[index];
        const UINT64 units = catalog.nameOffsets[index + 1] - start;
        if (units >= kMaxPathUnits)
            break;
        const UINT32 length = static_cast<UINT32>(units - 1);
        RETURN_IF_FAILED(answer.AllocateText(length));
        for (UINT32 i = 0; i < length; i++) {
            const wchar_t c = catalog.names[start + i];
            answer.bstrVal[i] = c == L'/' ? L'\\' : c;
        }
        break;
    }
    case kpidIsDir:
        answer.SetBool(item.isDirectory);
        break;
    case kpidSize:
        answer.SetUInt64(item.size);
        break;
    case kpidPackSize: {
        // Only the first item of a folder reports the folder's packed size; later items of the
        // same folder stay empty, and items outside any folder report 0.
        const UINT32 folder = catalog.itemFolder[index];
        if (folder == CArchiveCatalog::kNoFolder)
            answer.SetUInt64(0);
        else if (catalog.folderFirstItem[folder] == index)
            answer.SetUInt64(catalog.FolderPackedSize(folder));
        break;
    }
    case kpidAttrib:
        if (DefinedValue(catalog.attributes, index, number32))
            answer.SetUInt32(number32);
        break;
    case kpidCTime:
        if (DefinedValue(catalog.createdTimes, index, number64))
            SetFileTimeValue(answer, number64);
        break;
    case kpidATime:
        if (DefinedValue(catalog.accessedTimes, index, number64))
            SetFileTimeValue(answer, number64);
        break;
    case kpidMTime:
        if (DefinedValue(catalog.modifiedTimes, index, number64))
            SetFileTimeValue(answer, number64);
        break;
    case kpidCRC:
        if (item.crcDefined)
            answer.SetUInt32(item.crc);
        break;
    case kpidIsAnti:
        answer.SetBool(catalog.IsAntiItem(index));
        break;
    case kpidPosition:
        if (DefinedValue(catalog.startPositions, index, number64))
            answer.SetUInt64(number64);
        break;
    default:
        break;
    }
    return answer.MoveTo(value);
}

STDMETHODIMP C7zArchiveHandler::GetHandlerProperty(PROPID propId, PROPVARIANT* value)
{
    RETURN_IF_FAILED(CPropertyValue::ClearRecord(value));
    CPropertyValue answer;
    // The warning flags are set only when the unsupported-feature warning is; otherwise the value
    // stays empty.
    if (propId == kpidErrorFlags)
        answer.SetUInt32(m_catalog.ErrorFlags());
    else if (propId == kpidWarningFlags && m_catalog.unsupportedFeatureWarning)
        answer.SetUInt32(kErrorFlagUnsupportedFeature);
    return answer.MoveTo(value);
}

STDMETHODIMP C7zArchiveHandler::GetItemPropertyCount(UINT32* count)
{
    *count = 0;
    return S_OK;
}

STDMETHODIMP C7zArchiveHandler::GetItemPropertyInfo(UINT32 /*index*/, BSTR* /*name*/,
                                                    PROPID* /*propId*/, VARTYPE* /*kind*/)
{
    return E_NOTIMPL;
}

STDMETHODIMP C7zArchiveHandler::GetHandlerPropertyCount(UINT32* count)
{
    *count = 0;
    return S_OK;
}

STDMETHODIMP C7zArchiveHandler::GetHandlerPropertyInfo(UINT32 /*index*/, BSTR* /*name*/,
                                                       PROPID* /*propId*/, VARTYPE* /*kind*/)
{
    return E_NOTIMPL;
}

IArchiveHandler* Create7zArchiveHandler()
{
    return new C7zArchiveHandler();
}

}  // namespace N7z
}  // namespace NArchive
