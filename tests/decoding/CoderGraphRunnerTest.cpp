#include "decoding/CoderGraphRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "base/StreamUtils.h"
#include "decoding/MethodIds.h"
#include "platform/WinHandle.h"
#include "support/FakeProgress.h"
#include "support/FakeStreams.h"
#include "support/FakeUnknown.h"

using namespace NArchive::N7z;

namespace {

using CBytes = std::vector<uint8_t>;

constexpr UINT64 kAllOnes = 0xFFFFFFFFFFFFFFFF;

// Where a fake coder ran and whether it got the progress.
struct CRunRecord {
    DWORD threadId = 0;
    bool gotProgress = false;
};

// Handles of the threads fake coders ran on, other than the test's own thread.
class CThreadHandles {
public:
    CThreadHandles() : m_testThread(::GetCurrentThreadId()) {}
    ~CThreadHandles()
    {
        for (HANDLE handle : m_handles)
            ::CloseHandle(handle);
    }
    // Called by coders on several threads at once.
    void Add(DWORD threadId)
    {
        if (threadId == m_testThread)
            return;
        CCriticalSectionLock lock(m_lock);
        m_handles.push_back(::OpenThread(SYNCHRONIZE, FALSE, threadId));
    }
    // Every thread recorded has ended.
    bool AllEnded()
    {
        CCriticalSectionLock lock(m_lock);
        for (HANDLE handle : m_handles) {
            if (handle != nullptr && ::WaitForSingleObject(handle, 0) != WAIT_OBJECT_0)
                return false;
        }
        return true;
    }

private:
    const DWORD m_testThread;
    CCriticalSection m_lock;  // guards m_handles
    std::vector<HANDLE> m_handles;
};

// A single-stream coder for the mixer: copies its input to its output (or only drains it), at
// most `readLimit` input bytes and *outSize output bytes, then returns a chosen result.
// Lives in the test; the mixer's references are checked with Balanced.
class CFakeCoder
    : public CFakeUnknown<IStreamCoder, IProcessedInputSize, IStrictFinish, IBufferSizeSetting> {
public:
    HRESULT result = S_OK;
    bool copy = true;
    UINT64 readLimit = kAllOnes;
    bool hasProcessedSize = true;
    bool hasBufferSizes = true;
    UINT64 processedOverride = 0;   // reported instead of the real count when non-zero
    bool throwOutOfMemory = false;  // Code throws std::bad_alloc after its first read

    std::vector<CRunRecord> runs;
    UINT64 consumed = 0;
    std::vector<UINT32> inputBufferSizes;
    std::vector<UINT32> outputBufferSizes;
    bool sawInSize = false;
    UINT64 inSizeSeen = 0;
    bool sawOutSize = false;
    UINT64 outSizeSeen = 0;
    CThreadHandles* threads = nullptr;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if ((!hasProcessedSize && SameInterfaceId(iid, IProcessedInputSize::kId)) ||
            (!hasBufferSizes && SameInterfaceId(iid, IBufferSizeSetting::kId))) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return QueryOwnInterface(iid, out);
    }

    STDMETHODIMP Code(ISequentialReader* input, ISequentialWriter* output, const UINT64* inSize,
                      const UINT64* outSize, ICoderProgress* progress) override
    {
        runs.push_back({::GetCurrentThreadId(), progress != nullptr});
        if (threads != nullptr)
            threads->Add(::GetCurrentThreadId());
        sawInSize = inSize != nullptr;
        inSizeSeen = inSize ? *inSize : 0;
        sawOutSize = outSize != nullptr;
        outSizeSeen = outSize ? *outSize : 0;
        consumed = 0;
        UINT64 written = 0;
        BYTE buffer[3000];
        for (;;) {
            UINT64 size = std::min<UINT64>(sizeof(buffer), readLimit - consumed);
            if (copy && outSize != nullptr)
                size = std::min<UINT64>(size, *outSize - written);
            if (size == 0)
                break;
            UINT32 got = 0;
            const HRESULT read = input->Read(buffer, static_cast<UINT32>(size), &got);
            if (read != S_OK)
                return read;
            if (got == 0)
                break;
            consumed += got;
            if (throwOutOfMemory)
                throw std::bad_alloc();
            if (copy) {
                RETURN_IF_NOT_OK(WriteFully(output, buffer, got));
                written += got;
            }
        }
        return result;
    }

    STDMETHODIMP GetProcessedInputSize(UINT64* value) override
    {
        *value = processedOverride != 0 ? processedOverride : consumed;
        return S_OK;
    }
    STDMETHODIMP SetStrictFinish(INT32) override { return S_OK; }
    STDMETHODIMP SetInputBufferSize(UINT32 index, UINT32 size) override
    {
        inputBufferSizes.push_back(index);
        inputBufferSizes.push_back(size);
        return S_OK;
    }
    STDMETHODIMP SetOutputBufferSize(UINT32 index, UINT32 size) override
    {
        outputBufferSizes.push_back(index);
        outputBufferSizes.push_back(size);
        return S_OK;
    }
};

// A two-input coder: writes all of input 0, then all of input 1 (each at most its limit).
class CFakeJoinCoder : public CFakeUnknown<IMultiStreamCoder, IProcessedInputSizeAt> {
public:
    UINT64 readLimits[2] = {kAllOnes, kAllOnes};
    UINT64 consumed[2] = {0, 0};
    std::vector<CRunRecord> runs;
    UINT32 countSeen = 0;

    STDMETHODIMP Code(ISequentialReader* const* inputs, const UINT64* const*, UINT32 inputCount,
                      ISequentialWriter* const* outputs, const UINT64* const*, UINT32,
                      ICoderProgress* progress) override
    {
        runs.push_back({::GetCurrentThreadId(), progress != nullptr});
        countSeen = inputCount;
        for (UINT32 i = 0; i < 2; ++i) {
            consumed[i] = 0;
            BYTE buffer[1000];
            for (;;) {
                const UINT64 size = std::min<UINT64>(sizeof(buffer), readLimits[i] - consumed[i]);
                UINT32 got = 0;
                if (size == 0)
                    break;
                RETURN_IF_NOT_OK(inputs[i]->Read(buffer, static_cast<UINT32>(size), &got));
                if (got == 0)
                    break;
                consumed[i] += got;
                RETURN_IF_NOT_OK(WriteFully(outputs[0], buffer, got));
            }
        }
        return S_OK;
    }

    STDMETHODIMP GetProcessedInputSizeAt(UINT32 index, UINT64* value) override
    {
        *value = consumed[index];
        return S_OK;
    }
};

// Coders 0..n-1 in a chain: coder i's input is fed by coder i + 1, the last one reads the packed
// stream, coder 0 is the final coder (the usual layout of a filter before a decompressor).
CCoderGraph Chain(UINT32 count)
{
    CCoderGraph graph;
    graph.inputCounts.assign(count, 1);
    graph.methodIds.assign(count, 0);
    for (UINT32 i = 0; i + 1 < count; ++i)
        graph.bonds.push_back({i, i + 1});
    graph.packInputs = {count - 1};
    graph.finalCoder = 0;
    EXPECT_TRUE(graph.Validate());
    return graph;
}

CCoderInstance Instance(IStreamCoder* coder, bool isFilter)
{
    CCoderInstance instance;
    instance.streamCoder = coder;
    instance.isFilter = isFilter;
    instance.streamCount = 1;
    return instance;
}

CBytes Pattern(size_t size)
{
    CBytes data;
    data.reserve(size);
    for (size_t i = 0; i < size; ++i)
        data.push_back(static_cast<uint8_t>(i * 13 + i / 256));
    return data;
}

// Holds a new mixer by one reference, as the folder decoder does.
CComPtr<CCoderGraphRunner> NewRunner()
{
    return CComPtr<CCoderGraphRunner>(new CCoderGraphRunner());
}

// Sets the mixer up for `graph` with `coders` (flags per coder) and plain sizes: every input of
// known size `inSize` where given, strict finish as asked.
void Prepare(CCoderGraphRunner& runner, const CCoderGraph& graph,
             const std::vector<CFakeCoder*>& coders, const std::vector<bool>& filters)
{
    ASSERT_EQ(runner.SetGraph(graph), S_OK);
    for (size_t i = 0; i < coders.size(); ++i)
        ASSERT_EQ(runner.AppendCoder(Instance(coders[i], filters[i])), S_OK);
}

HRESULT RunOnce(CCoderGraphRunner& runner, ISequentialReader* pack, ISequentialWriter* output,
                ICoderProgress* progress, bool* dataAfterEnd)
{
    runner.ResetPipes();
    ISequentialReader* const packs[] = {pack};
    ISequentialWriter* const outputs[] = {output};
    return runner.Run(packs, outputs, progress, dataAfterEnd);
}

struct CPriorityCase {
    const char* name;
    std::vector<HRESULT> results;
    HRESULT expected;
};

class CoderGraphRunnerPriorityTest : public ::testing::TestWithParam<CPriorityCase> {};

// The coders' results are gathered by a fixed priority: cancel, lack of memory, other failures,
// data errors, E_FAIL; RESULT_WRITE_STOPPED counts as success.
TEST_P(CoderGraphRunnerPriorityTest, GathersResults)
{
    const CPriorityCase& c = GetParam();
    const UINT32 count = static_cast<UINT32>(c.results.size());
    std::vector<std::unique_ptr<CFakeCoder>> coders;
    std::vector<CFakeCoder*> raw;
    for (const HRESULT result : c.results) {
        coders.push_back(std::make_unique<CFakeCoder>());
        coders.back()->result = result;
        coders.back()->copy = false;
        raw.push_back(coders.back().get());
    }
    CFakeReader pack(Pattern(5000));
    CFakeWriter output;
    {
        CComPtr<CCoderGraphRunner> runner = NewRunner();
        Prepare(*runner, Chain(count), raw, std::vector<bool>(count, false));
        bool dataAfterEnd = true;
        EXPECT_EQ(RunOnce(*runner, &pack, &output, nullptr, &dataAfterEnd), c.expected);
    }
    for (const auto& coder : coders)
        EXPECT_TRUE(coder->Balanced());
    EXPECT_TRUE(pack.Balanced());
    EXPECT_TRUE(output.Balanced());
}

const HRESULT kOtherFailure = static_cast<HRESULT>(0x80070005);

INSTANTIATE_TEST_SUITE_P(
    Cases, CoderGraphRunnerPriorityTest,
    ::testing::Values(
        CPriorityCase{"OkFailDataError", {S_OK, E_FAIL, S_FALSE}, S_FALSE},
        CPriorityCase{"FailOutOfMemory", {E_FAIL, E_OUTOFMEMORY}, E_OUTOFMEMORY},
        CPriorityCase{"WriteStoppedOk", {RESULT_WRITE_STOPPED, S_OK}, S_OK},
        CPriorityCase{"DataErrorAbort", {S_FALSE, E_ABORT}, E_ABORT},
        CPriorityCase{"OutOfMemoryAbort", {E_OUTOFMEMORY, S_OK, E_ABORT}, E_ABORT},
        CPriorityCase{"OtherBeatsDataError", {S_FALSE, kOtherFailure}, kOtherFailure},
        CPriorityCase{"OutOfMemoryBeatsOther", {kOtherFailure, E_OUTOFMEMORY}, E_OUTOFMEMORY},
        CPriorityCase{"FirstOtherInCoderOrder", {E_NOTIMPL, kOtherFailure}, E_NOTIMPL},
        CPriorityCase{"FailAlone", {S_OK, E_FAIL}, E_FAIL},
        CPriorityCase{"AllOk", {S_OK, S_OK, S_OK}, S_OK},
        CPriorityCase{"SingleDataError", {S_FALSE}, S_FALSE}),
    [](const ::testing::TestParamInfo<CPriorityCase>& info) { return info.param.name; });

// A coder that runs out of memory by an exception, on the calling thread or on a worker, ends the
// run with E_OUTOFMEMORY like one that says so, and its neighbours end too.
TEST(CoderGraphRunnerTest, OutOfMemoryExceptionIsOutOfMemory)
{
    for (UINT32 throwing : {0u, 1u}) {
        CFakeCoder coders[2];
        coders[throwing].throwOutOfMemory = true;
        CFakeReader pack(Pattern(50000));
        CFakeWriter output;
        {
            CComPtr<CCoderGraphRunner> runner = NewRunner();
            Prepare(*runner, Chain(2), {&coders[0], &coders[1]}, {false, false});
            bool dataAfterEnd = true;
            EXPECT_EQ(RunOnce(*runner, &pack, &output, nullptr, &dataAfterEnd), E_OUTOFMEMORY)
                << throwing;
        }
        EXPECT_TRUE(coders[0].Balanced());
        EXPECT_TRUE(coders[1].Balanced());
        EXPECT_TRUE(pack.Balanced());
        EXPECT_TRUE(output.Balanced());
    }
}

// A graph of one coder starts no thread: it runs on the calling thread and gets the progress.
TEST(CoderGraphRunnerTest, SingleCoderRunsOnCallingThread)
{
    CFakeCoder coder;
    CFakeReader pack(Pattern(10000));
    CFakeWriter output;
    CFakeProgressSink progress(true);
    {
        CComPtr<CCoderGraphRunner> runner = NewRunner();
        Prepare(*runner, Chain(1), {&coder}, {false});
        runner->ChooseCallerCoder(false);
        EXPECT_EQ(runner->CallerCoder(), 0u);
        bool dataAfterEnd = true;
        EXPECT_EQ(RunOnce(*runner, &pack, &output, &progress, &dataAfterEnd), S_OK);
        EXPECT_FALSE(dataAfterEnd);
    }
    ASSERT_EQ(coder.runs.size(), 1u);
    EXPECT_EQ(coder.runs[0].threadId, ::GetCurrentThreadId());
    EXPECT_TRUE(coder.runs[0].gotProgress);
    EXPECT_EQ(output.Bytes(), Pattern(10000));
    EXPECT_TRUE(coder.Balanced());
    EXPECT_TRUE(pack.Balanced());
    EXPECT_TRUE(output.Balanced());
    EXPECT_TRUE(progress.Balanced());
}

// A decompressor followed by a filter, whole folder: the decompressor runs on the calling thread
// with the progress, the filter on a worker; with a partial request it is the other way round.
TEST(CoderGraphRunnerTest, CallerCoderMovesToDecompressorForWholeFolder)
{
    for (const bool keepFinal : {false, true}) {
        CFakeCoder filter;
        CFakeCoder decompressor;
        CFakeReader pack(Pattern(300000));
        CFakeWriter output;
        CFakeProgressSink progress(true);
        {
            CComPtr<CCoderGraphRunner> runner = NewRunner();
            Prepare(*runner, Chain(2), {&filter, &decompressor}, {true, false});
            runner->ChooseCallerCoder(keepFinal);
            EXPECT_EQ(runner->CallerCoder(), keepFinal ? 0u : 1u);
            bool dataAfterEnd = true;
            EXPECT_EQ(RunOnce(*runner, &pack, &output, &progress, &dataAfterEnd), S_OK);
            EXPECT_EQ(runner->BondBytesPassed(0), 300000u);
        }
        CFakeCoder& onCaller = keepFinal ? filter : decompressor;
        CFakeCoder& onWorker = keepFinal ? decompressor : filter;
        ASSERT_EQ(onCaller.runs.size(), 1u);
        ASSERT_EQ(onWorker.runs.size(), 1u);
        EXPECT_EQ(onCaller.runs[0].threadId, ::GetCurrentThreadId());
        EXPECT_TRUE(onCaller.runs[0].gotProgress);
        EXPECT_NE(onWorker.runs[0].threadId, ::GetCurrentThreadId());
        EXPECT_FALSE(onWorker.runs[0].gotProgress);
        EXPECT_EQ(output.Bytes(), Pattern(300000));
        EXPECT_TRUE(filter.Balanced());
        EXPECT_TRUE(decompressor.Balanced());
        EXPECT_TRUE(pack.Balanced());
        EXPECT_TRUE(output.Balanced());
        EXPECT_TRUE(progress.Balanced());
    }
}

// Only filters of one input are stepped over: a non-filter final coder stays the caller's coder.
TEST(CoderGraphRunnerTest, CallerCoderStaysOnNonFilter)
{
    CFakeCoder first;
    CFakeCoder second;
    CComPtr<CCoderGraphRunner> runner = NewRunner();
    Prepare(*runner, Chain(2), {&first, &second}, {false, false});
    runner->ChooseCallerCoder(false);
    EXPECT_EQ(runner->CallerCoder(), 0u);
}

// Worker threads are kept from one folder to the next and all end when the mixer goes.
TEST(CoderGraphRunnerTest, ThreadsReusedAndEndedWithMixer)
{
    CThreadHandles threads;
    CFakeCoder coders[3];
    for (CFakeCoder& coder : coders)
        coder.threads = &threads;
    std::vector<CBytes> outputs;
    {
        CComPtr<CCoderGraphRunner> runner = NewRunner();
        Prepare(*runner, Chain(3), {&coders[0], &coders[1], &coders[2]}, {true, true, false});
        for (int folder = 0; folder < 3; ++folder) {
            // The middle folder runs with the final coder kept on the calling thread.
            runner->ChooseCallerCoder(folder == 1);
            CFakeReader pack(Pattern(70000 + folder));
            CFakeWriter output;
            bool dataAfterEnd = true;
            EXPECT_EQ(RunOnce(*runner, &pack, &output, nullptr, &dataAfterEnd), S_OK);
            EXPECT_EQ(output.Bytes(), Pattern(70000 + folder));
            EXPECT_TRUE(pack.Balanced());
            EXPECT_TRUE(output.Balanced());
        }
        // Coder 1 runs on the same worker thread every time.
        ASSERT_EQ(coders[1].runs.size(), 3u);
        EXPECT_EQ(coders[1].runs[0].threadId, coders[1].runs[1].threadId);
        EXPECT_EQ(coders[1].runs[1].threadId, coders[1].runs[2].threadId);
        // Coder 0 ran on a worker, then on the caller, then on the same worker again.
        EXPECT_EQ(coders[0].runs[0].threadId, coders[0].runs[2].threadId);
        EXPECT_EQ(coders[0].runs[1].threadId, ::GetCurrentThreadId());
        EXPECT_NE(coders[0].runs[0].threadId, ::GetCurrentThreadId());
        EXPECT_FALSE(threads.AllEnded());
    }
    EXPECT_TRUE(threads.AllEnded());
    for (CFakeCoder& coder : coders)
        EXPECT_TRUE(coder.Balanced());
}

// A consumer that wants no more output stops the whole chain without an error.
TEST(CoderGraphRunnerTest, WriteStoppedAtOutputIsSuccess)
{
    CFakeCoder filter;
    CFakeCoder decompressor;
    CFakeReader pack(Pattern(500000));
    CFakeWriter output;
    output.AnswerFrom(2, RESULT_WRITE_STOPPED);
    {
        CComPtr<CCoderGraphRunner> runner = NewRunner();
        Prepare(*runner, Chain(2), {&filter, &decompressor}, {true, false});
        runner->ChooseCallerCoder(false);
        bool dataAfterEnd = true;
        EXPECT_EQ(RunOnce(*runner, &pack, &output, nullptr, &dataAfterEnd), S_OK);
        EXPECT_FALSE(dataAfterEnd);
    }
    EXPECT_EQ(output.Total(), 6000u);
    EXPECT_LT(pack.Position(), 500000u);
    EXPECT_TRUE(filter.Balanced());
    EXPECT_TRUE(decompressor.Balanced());
    EXPECT_TRUE(pack.Balanced());
    EXPECT_TRUE(output.Balanced());
}

struct CLeftOverCase {
    const char* name;
    bool strict;
    UINT64 processedOverride;
    bool expected;
};

class CoderGraphRunnerLeftOverTest : public ::testing::TestWithParam<CLeftOverCase> {};

// Input of known size that a coder did not consume sets the data-after-end flag only under
// strict finish, and not when the coder cannot tell (all ones); the result stays S_OK.
TEST_P(CoderGraphRunnerLeftOverTest, DataAfterEnd)
{
    const CLeftOverCase& c = GetParam();
    CFakeCoder copy;
    copy.readLimit = 1000;
    copy.processedOverride = c.processedOverride;
    CFakeReader pack(Pattern(1010));
    CFakeWriter output;
    {
        CComPtr<CCoderGraphRunner> runner = NewRunner();
        Prepare(*runner, Chain(1), {&copy}, {false});
        const UINT64 inSize = 1010;
        const UINT64 outSize = 1000;
        const UINT64* inSizes[] = {&inSize};
        runner->SetCoderSizes(0, &outSize, inSizes, c.strict);
        runner->ChooseCallerCoder(false);
        bool dataAfterEnd = !c.expected;
        EXPECT_EQ(RunOnce(*runner, &pack, &output, nullptr, &dataAfterEnd), S_OK);
        EXPECT_EQ(dataAfterEnd, c.expected);
    }
    EXPECT_TRUE(copy.sawInSize);
    EXPECT_EQ(copy.inSizeSeen, 1010u);
    EXPECT_TRUE(copy.sawOutSize);
    EXPECT_EQ(copy.outSizeSeen, 1000u);
    EXPECT_TRUE(copy.Balanced());
}

INSTANTIATE_TEST_SUITE_P(Cases, CoderGraphRunnerLeftOverTest,
                         ::testing::Values(CLeftOverCase{"Strict", true, 0, true},
                                           CLeftOverCase{"NotStrict", false, 0, false},
                                           CLeftOverCase{"Unknown", true, kAllOnes, false},
                                           CLeftOverCase{"AllConsumed", true, 1010, false}),
                         [](const ::testing::TestParamInfo<CLeftOverCase>& info) {
                             return info.param.name;
                         });

// A multi-stream coder fed by a packed stream and by a bond gets both, and its unconsumed input
// of known size is noticed through IProcessedInputSizeAt.
TEST(CoderGraphRunnerTest, MultiStreamCoderWithPackAndBond)
{
    // Coder 0: two inputs (0 from coder 1, 1 packed); coder 1: one input (2, packed).
    CCoderGraph graph;
    graph.inputCounts = {2, 1};
    graph.methodIds = {kMethodBcj2, kMethodCopy};
    graph.bonds = {{0, 1}};
    graph.packInputs = {2, 1};
    graph.finalCoder = 0;
    ASSERT_TRUE(graph.Validate());

    CFakeJoinCoder join;
    join.readLimits[1] = 90;
    CFakeCoder decompressor;
    CFakeReader mainPack(Pattern(4000));
    CFakeReader secondPack(CBytes(100, 0xEE));
    CFakeWriter output;
    {
        CComPtr<CCoderGraphRunner> runner = NewRunner();
        ASSERT_EQ(runner->SetGraph(graph), S_OK);
        CCoderInstance joinInstance;
        joinInstance.multiStreamCoder = &join;
        joinInstance.streamCount = 2;
        ASSERT_EQ(runner->AppendCoder(joinInstance), S_OK);
        ASSERT_EQ(runner->AppendCoder(Instance(&decompressor, false)), S_OK);
        IMultiStreamCoder* const joinFace = &join;
        EXPECT_EQ(runner->CoderAt(0), static_cast<IUnknown*>(joinFace));
        const UINT64 size0 = 4000;
        const UINT64 size1 = 100;
        const UINT64* joinSizes[] = {&size0, &size1};
        runner->SetCoderSizes(0, nullptr, joinSizes, true);
        runner->ChooseCallerCoder(false);
        EXPECT_FALSE(runner->IsPackSizeExact(0));
        EXPECT_TRUE(runner->IsPackSizeExact(1));
        runner->ResetPipes();
        ISequentialReader* const packs[] = {&mainPack, &secondPack};
        ISequentialWriter* const outputs[] = {&output};
        bool dataAfterEnd = false;
        EXPECT_EQ(runner->Run(packs, outputs, nullptr, &dataAfterEnd), S_OK);
        EXPECT_TRUE(dataAfterEnd);
    }
    CBytes expected = Pattern(4000);
    expected.insert(expected.end(), 90, 0xEE);
    EXPECT_EQ(output.Bytes(), expected);
    EXPECT_EQ(join.countSeen, 2u);
    EXPECT_TRUE(join.Balanced());
    EXPECT_TRUE(decompressor.Balanced());
    EXPECT_TRUE(mainPack.Balanced());
    EXPECT_TRUE(secondPack.Balanced());
    EXPECT_TRUE(output.Balanced());
}

// Coders on both sides of a bond get 512 KiB buffers, but only when both accept buffer sizes.
TEST(CoderGraphRunnerTest, BondBufferSizesOnlyWhenBothAccept)
{
    for (const bool consumerAccepts : {true, false}) {
        CFakeCoder consumer;
        consumer.hasBufferSizes = consumerAccepts;
        CFakeCoder producer;
        CFakeReader pack(Pattern(100));
        CFakeWriter output;
        {
            CComPtr<CCoderGraphRunner> runner = NewRunner();
            Prepare(*runner, Chain(2), {&consumer, &producer}, {true, false});
            bool dataAfterEnd = false;
            EXPECT_EQ(RunOnce(*runner, &pack, &output, nullptr, &dataAfterEnd), S_OK);
        }
        if (consumerAccepts) {
            EXPECT_EQ(consumer.inputBufferSizes, (std::vector<UINT32>{0, 0x80000}));
            EXPECT_EQ(producer.outputBufferSizes, (std::vector<UINT32>{0, 0x80000}));
        } else {
            EXPECT_TRUE(consumer.inputBufferSizes.empty());
            EXPECT_TRUE(producer.outputBufferSizes.empty());
        }
        EXPECT_TRUE(consumer.outputBufferSizes.empty());
        EXPECT_TRUE(producer.inputBufferSizes.empty());
    }
}

// Pack-size exactness passes through filters and stops at any other coder.
TEST(CoderGraphRunnerTest, PackSizeExactThroughFiltersOnly)
{
    CFakeCoder coders[3];
    CComPtr<CCoderGraphRunner> runner = NewRunner();
    // Coder 2, a filter, reads the packed stream; coder 1 is fed by it, coder 0 by coder 1.
    Prepare(*runner, Chain(3), {&coders[0], &coders[1], &coders[2]}, {false, false, true});
    EXPECT_TRUE(runner->IsPackSizeExact(2));
    EXPECT_TRUE(runner->IsPackSizeExact(1));
    EXPECT_FALSE(runner->IsPackSizeExact(0));
}

// A graph whose final filter has an input that is neither packed nor bonded is inconsistent.
TEST(CoderGraphRunnerTest, InconsistentGraphThrows)
{
    CCoderGraph graph;
    graph.inputCounts = {1};
    graph.methodIds = {kMethodDelta};
    graph.finalCoder = 0;
    EXPECT_FALSE(graph.Validate());
    CFakeCoder filter;
    CComPtr<CCoderGraphRunner> runner = NewRunner();
    Prepare(*runner, graph, {&filter}, {true});
    EXPECT_THROW(runner->ChooseCallerCoder(false), int);
    runner->ChooseCallerCoder(true);
    EXPECT_EQ(runner->CallerCoder(), 0u);
}

// The mixer answers QueryInterface for IUnknown only.
TEST(CoderGraphRunnerTest, AnswersOnlyIUnknown)
{
    CComPtr<CCoderGraphRunner> runner = NewRunner();
    CComPtr<IUnknown> unknown;
    EXPECT_EQ(runner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unknown.Receive())),
              S_OK);
    EXPECT_EQ(unknown.Get(), static_cast<IUnknown*>(runner.Get()));
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(runner->QueryInterface(IStreamCoder::kId, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
}

}  // namespace
