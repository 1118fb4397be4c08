#include "archive/7zArchiveHandler.h"

#include "archive/DescribeFolder.h"
#include "archive/FolderSplitter.h"
#include "decoding/FolderDecoder.h"
#include "decoding/ProgressRelay.h"

namespace NArchive {
namespace N7z {

namespace {

// The i-th requested item: the list's entry, or i itself when every item is requested.
UINT32 RequestedItem(const UINT32* indices, UINT32 i)
{
    return indices != nullptr ? indices[i] : i;
}

// Every byte that has to be decoded for the requested items, skipped items in front of them
// included: a folder is solid, so reaching an item means decoding from the folder's start.
UINT64 ComputeTotal(const CArchiveCatalog& catalog, const UINT32* indices, UINT32 count)
{
    UINT64 total = 0;
    UINT32 previousFolder = CArchiveCatalog::kNoFolder;
    UINT32 nextItem = 0;
    for (UINT32 i = 0; i < count; i++) {
        const UINT32 item = RequestedItem(indices, i);
        const UINT32 folder = catalog.itemFolder[item];
        if (folder == CArchiveCatalog::kNoFolder)
            continue;
        UINT32 start = nextItem;
        if (folder != previousFolder || item < nextItem)
            start = catalog.folderFirstItem[folder];
        for (UINT32 k = start; k <= item; k++)
            total += catalog.items[k].size;
        nextItem = item + 1;
        previousFolder = folder;
    }
    return total;
}

// The requested items from position `first` that one decoding of a folder serves.
struct CGroup {
    UINT32 size = 1;  // requested items in the group
    UINT32 folder = CArchiveCatalog::kNoFolder;
    UINT32 startItem = 0;  // where the splitter begins
    UINT64 packedSize = 0;
    UINT64 unpackedSize = 0;  // from the folder's first item through the group's last
};

CGroup FindGroup(const CArchiveCatalog& catalog, const UINT32* indices, UINT32 count, UINT32 first)
{
    CGroup group;
    const UINT32 item = RequestedItem(indices, first);
    group.folder = catalog.itemFolder[item];
    if (group.folder == CArchiveCatalog::kNoFolder) {
        group.startItem = item;
        return group;
    }
    UINT32 last = item;
    while (first + group.size < count) {
        const UINT32 next = RequestedItem(indices, first + group.size);
        if (catalog.itemFolder[next] != group.folder || next <= last)
            break;
        last = next;
        group.size++;
    }
    group.startItem = catalog.folderFirstItem[group.folder];
    group.packedSize = catalog.FolderPackedSize(group.folder);
    for (UINT32 k = group.startItem; k <= last; k++)
        group.unpackedSize += catalog.items[k].size;
    return group;
}

}  // namespace

STDMETHODIMP C7zArchiveHandler::Extract(const UINT32* indices, UINT32 count, INT32 testMode,
                                        IArchiveExtractSink* sink)
{
    const CComPtr<IArchiveExtractSink> heldSink(sink);
    if (count == 0xFFFFFFFF) {
        count = m_catalog.ItemCount();
        indices = nullptr;
    }
    if (count == 0)
        return S_OK;

    RETURN_IF_FAILED(heldSink->ReportTotal(ComputeTotal(m_catalog, indices, count)));

    CComPtr<CProgressRelay> relay(new CProgressRelay);
    relay->Init(heldSink, /*inputIsPrimary=*/false);
    CFolderDecoder decoder;
    CComPtr<IExtractResultSink> resultSink;
    heldSink.QueryInterface(resultSink);
    CComPtr<CFolderSplitter> splitter(
        new CFolderSplitter(m_catalog, heldSink, testMode != 0, /*checkCrc=*/m_crcSize == 4));

    bool unheardFolderFailure = false;  // a folder failed after all its items had their result
    UINT32 i = 0;
    for (;;) {
        RETURN_IF_FAILED(relay->ReportRatio(nullptr, nullptr));
        if (i >= count)
            break;
        const CGroup group = FindGroup(m_catalog, indices, count, i);
        splitter->StartGroup(group.startItem, indices != nullptr ? indices + i : nullptr,
                             group.size);
        RETURN_IF_FAILED(splitter->PassEmptyItems());
        i += group.size;

        if (splitter->ItemsLeft() != 0) {
            // An item without a folder that still wants data cannot get any.
            if (group.folder == CArchiveCatalog::kNoFolder) {
                RETURN_IF_FAILED(splitter->Flush(EItemResult::DataError));
                continue;
            }
            CFolderRecord folder;
            DescribeFolder(m_catalog, group.folder, folder);
            CFolderDecodeRequest request;
            request.input = m_stream;
            request.dataStart = m_catalog.dataStart;
            request.folder = &folder;
            request.sizes.packedStreamPositions = &m_catalog.packedStreamPositions;
            request.sizes.firstPackedStream = m_catalog.folderFirstPackedStream[group.folder];
            request.sizes.coderOutputSizes = &m_catalog.coderOutputSizes;
            request.sizes.firstCoderSize = m_catalog.folderFirstCoderSize[group.folder];
            request.requestedSize = &group.unpackedSize;
            request.output = splitter;
            request.progress = relay;
            request.multithreading = true;
            request.threadCount = m_threadCount;
            request.memoryLimit = m_memoryBudget;
            bool dataAfterEnd = false;
            const HRESULT result = decoder.DecodeFolder(request, &dataAfterEnd);

            if (result == S_FALSE || result == E_NOTIMPL || dataAfterEnd) {
                const UINT32 pending = splitter->ItemsLeft();
                EItemResult itemResult = EItemResult::DataError;
                if (result == E_NOTIMPL)
                    itemResult = EItemResult::UnsupportedMethod;
                else if (result != S_FALSE && pending == 0)
                    itemResult = EItemResult::DataAfterEnd;
                RETURN_IF_FAILED(splitter->Flush(itemResult));
                // Every item was complete, so no item result carries the folder's failure: the
                // result sink hears it, and without one the call still ends in a data error.
                if (pending == 0) {
                    if (resultSink)
                        RETURN_IF_FAILED(resultSink->ReportFolderResult(
                            /*indexKind=*/2, group.folder, itemResult));
                    else
                        unheardFolderFailure = true;
                }
            } else if (FAILED(result)) {
                return result;
            } else {
                // A decoder that ended early without complaint leaves items incomplete.
                RETURN_IF_FAILED(splitter->Flush(EItemResult::DataError));
            }
        }
        relay->AdvanceBases(group.packedSize, group.unpackedSize);
    }
    return unheardFolderFailure ? S_FALSE : S_OK;
}

}  // namespace N7z
}  // namespace NArchive
