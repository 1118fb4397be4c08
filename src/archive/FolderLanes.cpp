#include "archive/FolderLanes.h"

#include <process.h>

#include <atomic>
#include <memory>
#include <new>

#include "decoding/MemoryAccount.h"
#include "decoding/PackInputView.h"
#include "platform/WinHandle.h"

namespace NArchive {
namespace N7z {

namespace {

// Coders of a lane that took more than this for their folder are let go of when the folder ends.
constexpr UINT64 kKeptCoderMemory = 32 << 20;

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
    if (m_lanes.m_failure.load() != S_OK)
        return E_ABORT;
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

}  // namespace

HRESULT ExtractSideBySide(const std::vector<CGroup>& folderGroups, const CGroupSettings& base,
                          IProgressSink* runProgress,
                          const std::vector<CComPtr<IArchiveExtractSink>>& laneSinks, bool& unheard,
                          UINT64& completed)
{
    const UINT32 laneCount = static_cast<UINT32>(laneSinks.size());
    UINT64 position = 0;
    RETURN_IF_NOT_OK(base.input->Seek(0, /*origin=*/1, &position));
    CComPtr<CSharedPackInput> shared(new (std::nothrow) CSharedPackInput(base.input, position));
    if (!shared)
        return E_OUTOFMEMORY;
    CMemoryAccount memory(base.memoryLimit);
    CLanes run(folderGroups, runProgress);
    std::vector<std::unique_ptr<CGroupRunner>> lanes;
    for (const CComPtr<IArchiveExtractSink>& laneSink : laneSinks) {
        CComPtr<IProgressSink> progress(new (std::nothrow) CLanes::CLaneProgress(run));
        CComPtr<IRandomReader> input(new (std::nothrow) CPackInputReader(shared));
        if (!progress || !input)
            return E_OUTOFMEMORY;
        auto lane = std::make_unique<CGroupRunner>();
        lane->settings = base;
        lane->settings.input = input;
        lane->settings.threadCount = base.threadCount / laneCount;
        lane->settings.multithreading = lane->settings.threadCount > 1;
        lane->settings.memoryAccount = &memory;
        lane->settings.outputStage = false;
        RETURN_IF_FAILED(lane->Prepare(laneSink, progress));
        lanes.push_back(std::move(lane));
    }
    const HRESULT result = run.Run(lanes);
    for (const std::unique_ptr<CGroupRunner>& lane : lanes)
        unheard = unheard || lane->unheardFolderFailure;
    completed = run.Completed();
    return result;
}

}  // namespace N7z
}  // namespace NArchive
