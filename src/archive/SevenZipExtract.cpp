#include "archive/7zArchiveHandler.h"

#include <process.h>

#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "archive/DescribeFolder.h"
#include "archive/FolderSplitter.h"
#include "decoding/FolderDecoder.h"
#include "decoding/MemoryAccount.h"
#include "decoding/PackInputView.h"
#include "decoding/ProgressRelay.h"
#include "platform/WinHandle.h"

namespace NArchive {
namespace N7z {

namespace {

// Coders of a lane that took more than this for their folder are let go of when the folder ends.
constexpr UINT64 kKeptCoderMemory = 32 << 20;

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
    UINT32 first = 0;  // position of its first requested item in the request
    UINT32 size = 1;   // requested items in the group
    UINT32 folder = CArchiveCatalog::kNoFolder;
    UINT32 startItem = 0;  // where the splitter begins
    UINT64 packedSize = 0;
    UINT64 unpackedSize = 0;  // from the folder's first item through the group's last
};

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

// What decoding groups takes on one thread.
struct CGroupRunner {
    const CArchiveCatalog* catalog = nullptr;
    const UINT32* indices = nullptr;  // the request, or null for every item
    bool checkCrc = true;
    bool testMode = false;
    CComPtr<IArchiveExtractSink> sink;
    CComPtr<IExtractResultSink> resultSink;  // the sink's, when it has one
    CComPtr<CFolderSplitter> splitter;
    CComPtr<CProgressRelay> relay;
    CFolderDecoder decoder;
    IRandomReader* input = nullptr;
    UINT64 dataStart = 0;
    bool multithreading = true;
    UINT32 threadCount = 1;
    UINT64 memoryLimit = 0;
    CMemoryAccount* memoryAccount = nullptr;
    bool unheardFolderFailure = false;  // a folder failed after all its items had their result

    HRESULT Prepare(IArchiveExtractSink* itemSink, IProgressSink* progressSink)
    {
        sink = itemSink;
        sink.QueryInterface(resultSink);
        relay = new (std::nothrow) CProgressRelay;
        splitter = new (std::nothrow) CFolderSplitter(*catalog, sink, testMode, checkCrc);
        if (!relay || !splitter)
            return E_OUTOFMEMORY;
        relay->Init(progressSink, /*inputIsPrimary=*/false);
        return S_OK;
    }

    // Passes the group's items to the sink, decoding its folder when it has one.
    HRESULT Run(const CGroup& group);
};

HRESULT CGroupRunner::Run(const CGroup& group)
{
    RETURN_IF_FAILED(relay->ReportRatio(nullptr, nullptr));
    splitter->StartGroup(group.startItem, indices != nullptr ? indices + group.first : nullptr,
                         group.size);
    RETURN_IF_FAILED(splitter->PassEmptyItems());
    if (splitter->ItemsLeft() == 0) {
        relay->AdvanceBases(group.packedSize, group.unpackedSize);
        return S_OK;
    }
    // An item without a folder that still wants data cannot get any.
    if (group.folder == CArchiveCatalog::kNoFolder)
        return splitter->Flush(EItemResult::DataError);

    CFolderRecord folder;
    DescribeFolder(*catalog, group.folder, folder);
    CFolderDecodeRequest request;
    request.input = input;
    request.dataStart = dataStart;
    request.folder = &folder;
    request.sizes.packedStreamPositions = &catalog->packedStreamPositions;
    request.sizes.firstPackedStream = catalog->folderFirstPackedStream[group.folder];
    request.sizes.coderOutputSizes = &catalog->coderOutputSizes;
    request.sizes.firstCoderSize = catalog->folderFirstCoderSize[group.folder];
    request.requestedSize = &group.unpackedSize;
    request.output = splitter;
    request.progress = relay;
    request.multithreading = multithreading;
    request.threadCount = threadCount;
    request.memoryLimit = memoryLimit;
    request.memoryAccount = memoryAccount;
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
        // Every item was complete, so no item result carries the folder's failure: the result
        // sink hears it, and without one the call still ends in a data error.
        if (pending == 0) {
            if (resultSink)
                RETURN_IF_FAILED(resultSink->ReportFolderResult(/*indexKind=*/2, group.folder,
                                                                itemResult));
            else
                unheardFolderFailure = true;
        }
    } else if (FAILED(result)) {
        return result;
    } else {
        // A decoder that ended early without complaint leaves items incomplete.
        RETURN_IF_FAILED(splitter->Flush(EItemResult::DataError));
    }
    relay->AdvanceBases(group.packedSize, group.unpackedSize);
    return S_OK;
}

// The folders of one Extract call decoded side by side, one lane per thread, each lane taking the
// next folder when it is done with one.
class CLanes {
public:
    CLanes(const std::vector<CGroup>& groups, IProgressSink* runProgress)
        : m_groups(groups), m_runProgress(runProgress)
    {
    }

    // Runs the groups on `lanes` (prepared, the first on the calling thread, the others on
    // threads of their own) and returns the first failure of any lane, S_OK when none failed.
    HRESULT Run(std::vector<std::unique_ptr<CGroupRunner>>& lanes);
    // What the lanes reported together.
    UINT64 Completed() const { return m_completed.load(); }

    // The progress of one lane, added to the run's. Stops the lane's coders once another lane
    // has failed.
    class CLaneProgress final : public CUnknownImpl<IProgressSink> {
    public:
        explicit CLaneProgress(CLanes& lanes) : m_lanes(lanes) {}
        STDMETHODIMP ReportTotal(UINT64 /*total*/) override { return S_OK; }
        STDMETHODIMP ReportCompleted(const UINT64* completed) override;

    private:
        ~CLaneProgress() override = default;
        CLanes& m_lanes;
        UINT64 m_reported = 0;  // what this lane added to the run's count so far
    };

private:
    struct CThreadStart {
        CLanes* lanes;
        CGroupRunner* runner;
    };
    static unsigned __stdcall LaneThread(void* parameter);
    void RunLane(CGroupRunner& runner);
    void Fail(HRESULT result);

    const std::vector<CGroup>& m_groups;
    CComPtr<IProgressSink> m_runProgress;
    std::atomic<size_t> m_next{0};
    std::atomic<UINT64> m_completed{0};
    std::atomic<HRESULT> m_failure{S_OK};
};

STDMETHODIMP CLanes::CLaneProgress::ReportCompleted(const UINT64* completed)
{
    RETURN_IF_FAILED(m_lanes.m_failure.load() != S_OK ? E_ABORT : S_OK);
    if (completed == nullptr || *completed <= m_reported)
        return m_lanes.m_runProgress->ReportCompleted(nullptr);
    const UINT64 added = *completed - m_reported;
    m_reported = *completed;
    const UINT64 total = m_lanes.m_completed.fetch_add(added) + added;
    return m_lanes.m_runProgress->ReportCompleted(&total);
}

void CLanes::Fail(HRESULT result)
{
    HRESULT none = S_OK;
    m_failure.compare_exchange_strong(none, result);
}

void CLanes::RunLane(CGroupRunner& runner)
{
    try {
        for (;;) {
            if (m_failure.load() != S_OK)
                return;
            const size_t next = m_next.fetch_add(1);
            if (next >= m_groups.size())
                return;
            const HRESULT result = runner.Run(m_groups[next]);
            if (FAILED(result)) {
                Fail(result);
                return;
            }
            // A dictionary kept for the next folder would count against no reservation while
            // the other lanes reserve theirs.
            if (runner.decoder.LastMemoryUse() > kKeptCoderMemory)
                runner.decoder.ReleaseCoders();
        }
    } catch (const std::bad_alloc&) {
        Fail(E_OUTOFMEMORY);
    } catch (...) {
        Fail(E_FAIL);
    }
}

unsigned __stdcall CLanes::LaneThread(void* parameter)
{
    const CThreadStart* start = static_cast<const CThreadStart*>(parameter);
    start->lanes->RunLane(*start->runner);
    return 0;
}

HRESULT CLanes::Run(std::vector<std::unique_ptr<CGroupRunner>>& lanes)
{
    std::vector<CThreadStart> starts(lanes.size());
    std::vector<CWinHandle> threads;
    threads.reserve(lanes.size());
    for (size_t i = 1; i < lanes.size(); i++) {
        starts[i] = CThreadStart{this, lanes[i].get()};
        const uintptr_t started = _beginthreadex(/*security=*/nullptr, /*stackSize=*/0, LaneThread,
                                                 &starts[i], /*flags=*/0, /*threadId=*/nullptr);
        // A lane without a thread leaves its folders to the others.
        if (started != 0)
            threads.emplace_back(reinterpret_cast<HANDLE>(started));
    }
    RunLane(*lanes[0]);
    for (const CWinHandle& thread : threads)
        ::WaitForSingleObject(thread.Get(), INFINITE);
    return m_failure.load();
}

// Decodes the folder groups side by side, one lane per sink in `laneSinks`, each starting from
// `base` for its settings. Sets `unheard` when a folder failed after all its items had their
// result and its lane's sink could not hear it; `completed` gets what the lanes reported.
HRESULT ExtractSideBySide(const std::vector<CGroup>& folderGroups, const CGroupRunner& base,
                          IRandomReader* stream, IProgressSink* runProgress,
                          const std::vector<CComPtr<IArchiveExtractSink>>& laneSinks,
                          bool& unheard, UINT64& completed)
{
    const UINT32 laneCount = static_cast<UINT32>(laneSinks.size());
    UINT64 position = 0;
    RETURN_IF_NOT_OK(stream->Seek(0, /*origin=*/1, &position));
    CComPtr<CSharedPackInput> shared(new (std::nothrow) CSharedPackInput(stream, position));
    if (!shared)
        return E_OUTOFMEMORY;
    CMemoryAccount memory(base.memoryLimit);
    CLanes run(folderGroups, runProgress);
    std::vector<std::unique_ptr<CGroupRunner>> lanes;
    std::vector<CComPtr<IRandomReader>> inputs;
    for (const CComPtr<IArchiveExtractSink>& laneSink : laneSinks) {
        CComPtr<IProgressSink> progress(new (std::nothrow) CLanes::CLaneProgress(run));
        CComPtr<IRandomReader> input(new (std::nothrow) CPackInputReader(shared));
        if (!progress || !input)
            return E_OUTOFMEMORY;
        auto lane = std::make_unique<CGroupRunner>();
        lane->catalog = base.catalog;
        lane->indices = base.indices;
        lane->checkCrc = base.checkCrc;
        lane->testMode = base.testMode;
        lane->input = input;
        lane->dataStart = base.dataStart;
        lane->threadCount = base.threadCount / laneCount;
        lane->multithreading = lane->threadCount > 1;
        lane->memoryLimit = base.memoryLimit;
        lane->memoryAccount = &memory;
        RETURN_IF_FAILED(lane->Prepare(laneSink, progress));
        inputs.push_back(input);
        lanes.push_back(std::move(lane));
    }
    const HRESULT result = run.Run(lanes);
    for (const std::unique_ptr<CGroupRunner>& lane : lanes)
        unheard = unheard || lane->unheardFolderFailure;
    completed = run.Completed();
    return result;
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
    runner.catalog = &m_catalog;
    runner.indices = indices;
    runner.checkCrc = m_crcSize == 4;
    runner.testMode = testMode;
    runner.input = m_stream;
    runner.dataStart = m_catalog.dataStart;
    runner.threadCount = m_threadCount;
    runner.memoryLimit = m_memoryBudget;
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
        RETURN_IF_FAILED(ExtractSideBySide(folderGroups, runner, m_stream, sink, laneSinks,
                                           unheard, completed));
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
