#include "archive/7zArchiveHandler.h"

#include <new>
#include <vector>

#include "archive/FolderLanes.h"
#include "archive/GroupRunner.h"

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

CGroup FindGroup(const CArchiveCatalog& catalog, const UINT32* indices, UINT32 count, UINT32 first)
{
    CGroup group;
    group.first = first;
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

// Folders go side by side when there are two or more to decode and the largest holds at most
// two thirds of the bytes: one folder that dominates is better decoded alone with every thread
// it can use (independent LZMA2 blocks, BCJ2's streams).
bool WorthLanes(const std::vector<CGroup>& folderGroups, UINT32 threadCount)
{
    if (threadCount < 2 || folderGroups.size() < 2)
        return false;
    UINT64 total = 0;
    UINT64 largest = 0;
    for (const CGroup& group : folderGroups) {
        total += group.unpackedSize;
        largest = group.unpackedSize > largest ? group.unpackedSize : largest;
    }
    return largest / 2 <= total / 3;
}

}  // namespace

STDMETHODIMP C7zArchiveHandler::Extract(const UINT32* indices, UINT32 count, INT32 testMode,
                                        IArchiveExtractSink* sink)
{
    const CComPtr<IArchiveExtractSink> heldSink(sink);
    try {
        return ExtractItems(indices, count, testMode != 0, heldSink);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT C7zArchiveHandler::ExtractItems(const UINT32* indices, UINT32 count, bool testMode,
                                        IArchiveExtractSink* sink)
{
    if (count == 0xFFFFFFFF) {
        count = m_catalog.ItemCount();
        indices = nullptr;
    }
    if (count == 0)
        return S_OK;

    RETURN_IF_FAILED(sink->ReportTotal(ComputeTotal(m_catalog, indices, count)));

    std::vector<CGroup> groups;
    std::vector<CGroup> folderGroups;
    for (UINT32 i = 0; i < count;) {
        groups.push_back(FindGroup(m_catalog, indices, count, i));
        if (groups.back().folder != CArchiveCatalog::kNoFolder)
            folderGroups.push_back(groups.back());
        i += groups.back().size;
    }
    CGroupRunner runner;
    runner.settings.catalog = &m_catalog;
    runner.settings.indices = indices;
    runner.settings.checkCrc = m_crcSize == 4;
    runner.settings.testMode = testMode;
    runner.settings.input = m_stream;
    runner.settings.dataStart = m_catalog.dataStart;
    runner.settings.threadCount = m_threadCount;
    runner.settings.memoryLimit = m_memoryBudget;
    RETURN_IF_FAILED(runner.Prepare(sink, sink));

    // A sink that cannot take items on several threads gets them on this one.
    std::vector<CComPtr<IArchiveExtractSink>> laneSinks;
    CComPtr<IExtractLaneSource> laneSource;
    if (WorthLanes(folderGroups, m_threadCount))
        CComPtr<IArchiveExtractSink>(sink).QueryInterface(laneSource);
    const size_t laneCount = folderGroups.size() < m_threadCount ? folderGroups.size()
                                                                 : m_threadCount;
    while (laneSource && laneSinks.size() < laneCount) {
        CComPtr<IArchiveExtractSink> lane;
        const HRESULT opened = laneSource->OpenLane(lane.Receive());
        if (opened == E_NOTIMPL) {
            laneSinks.clear();
            break;
        }
        RETURN_IF_FAILED(opened);
        laneSinks.push_back(lane);
    }

    bool unheard = false;
    if (!laneSinks.empty()) {
        // The items without data first, in their order, then the folders side by side: every
        // run of one archive meets the places it creates in the same order.
        for (const CGroup& group : groups) {
            if (group.folder == CArchiveCatalog::kNoFolder)
                RETURN_IF_FAILED(runner.Run(group));
        }
        RETURN_IF_FAILED(sink->ReportCompleted(nullptr));
        UINT64 completed = 0;
        RETURN_IF_FAILED(
            ExtractSideBySide(folderGroups, runner.settings, sink, laneSinks, unheard, completed));
        RETURN_IF_FAILED(sink->ReportCompleted(&completed));
    } else {
        for (const CGroup& group : groups)
            RETURN_IF_FAILED(runner.Run(group));
        RETURN_IF_FAILED(runner.relay->ReportRatio(nullptr, nullptr));
    }
    return unheard || runner.unheardFolderFailure ? S_FALSE : S_OK;
}

}  // namespace N7z
}  // namespace NArchive
