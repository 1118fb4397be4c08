/*
 * Runs a validated coder graph with one CCoderThread per coder, all at the same time, joined by
 * one pipe per bond. CCoderThread wraps one coder with a pair of auto-reset events and a worker
 * looping in ThreadMain. Its slots hold the stream references for the next run. Run calls
 * ConnectStreams to fill every slot, then starts every worker except the caller's coder and runs
 * that coder inline with progress. It then waits for the workers, ranks their results in
 * GatherResult and asks each coder whether it stopped short of a known input size. Each coder run
 * releases its slots, which unblocks its neighbours.
 */
#include "decoding/CoderGraphRunner.h"

#include <process.h>

#include <new>

#include "platform/OutOfMemory.h"

namespace {

// Both sides of a bond get buffers of this size when both accept buffer sizes.
constexpr UINT32 kBondBufferSize = 0x80000;
constexpr UINT64 kUnknownProcessedSize = 0xFFFFFFFFFFFFFFFF;

// A failing call may leave the last error at zero; mapping zero to a Windows error keeps the
// failure from becoming S_OK.
HRESULT LastErrorOrInvalidFunction()
{
    const DWORD error = ::GetLastError();
    return ResultFromWindowsError(error != 0 ? error : ERROR_INVALID_FUNCTION);
}

HRESULT EnsureEvent(CWinHandle& event)
{
    // Each event is created once and reused across runs. The reset clears a signal left over from
    // an earlier run, so it cannot wake a worker or end a wait too early.
    if (!event) {
        event.Reset(
            ::CreateEventW(nullptr, /*bManualReset=*/FALSE, /*bInitialState=*/FALSE, nullptr));
        if (!event)
            return LastErrorOrInvalidFunction();
    }
    ::ResetEvent(event.Get());
    return S_OK;
}

}  // namespace

CCoderThread::CCoderThread(const CCoderInstance& instance)
    : m_streamCoder(instance.streamCoder),
      m_multiStreamCoder(instance.multiStreamCoder),
      m_inputCount(instance.streamCount),
      m_inSizeKnown(instance.streamCount, false),
      m_inSizes(instance.streamCount, 0)
{
}

CCoderThread::~CCoderThread()
{
    // m_exit is set before the wake-up so that ThreadMain returns instead of running the coder.
    // The wait ensures the worker has stopped touching this record before its members are
    // destroyed.
    if (m_thread) {
        m_exit = true;
        ::SetEvent(m_startEvent.Get());
        ::WaitForSingleObject(m_thread.Get(), INFINITE);
    }
}

HRESULT CCoderThread::EnsureThread()
{
    RETURN_IF_NOT_OK(EnsureEvent(m_startEvent));
    RETURN_IF_NOT_OK(EnsureEvent(m_finishedEvent));
    m_exit = false;
    // An existing worker is reused. The events were already reset above, so it stays parked until
    // the next Start.
    if (m_thread)
        return S_OK;
    const uintptr_t thread = ::_beginthreadex(nullptr, /*stack_size=*/0, ThreadMain, this,
                                              /*initflag=*/0, nullptr);
    if (thread == 0)
        return LastErrorOrInvalidFunction();
    m_thread.Reset(reinterpret_cast<HANDLE>(thread));
    return S_OK;
}

void CCoderThread::Start()
{
    m_exit = false;
    ::SetEvent(m_startEvent.Get());
}

void CCoderThread::WaitFinished()
{
    ::WaitForSingleObject(m_finishedEvent.Get(), INFINITE);
}

unsigned __stdcall CCoderThread::ThreadMain(void* param)
{
    CCoderThread* self = static_cast<CCoderThread*>(param);
    // Each Start signals the auto-reset start event and wakes exactly one pass of this loop. Each
    // pass ends by signalling the finished event, which WaitFinished consumes.
    for (;;) {
        ::WaitForSingleObject(self->m_startEvent.Get(), INFINITE);
        if (self->m_exit)
            return 0;
        self->RunCoder(nullptr);
        ::SetEvent(self->m_finishedEvent.Get());
    }
}

void CCoderThread::RunCoder(ICoderProgress* progress)
{
    try {
        // The coder interfaces take arrays of raw pointers. A null size pointer means the size is
        // unknown.
        std::vector<ISequentialReader*> inputs(m_inputs.size());
        std::vector<const UINT64*> inSizes(m_inputs.size());
        for (size_t i = 0; i < m_inputs.size(); ++i) {
            inputs[i] = m_inputs[i];
            inSizes[i] = m_inSizeKnown[i] ? &m_inSizes[i] : nullptr;
        }
        ISequentialWriter* output = m_output;
        const UINT64* outSize = m_outSizeKnown ? &m_outSize : nullptr;
        if (m_streamCoder) {
            // A single-stream coder gets only slot 0 and its size. An empty slot list passes null
            // for both.
            m_result = m_streamCoder->Code(inputs.empty() ? nullptr : inputs[0], output,
                                           inSizes.empty() ? nullptr : inSizes[0], outSize,
                                           progress);
        } else {
            // The one output and its size pointer are passed by address as arrays of one.
            m_result = m_multiStreamCoder->Code(inputs.data(), inSizes.data(),
                                                static_cast<UINT32>(inputs.size()), &output,
                                                &outSize, 1, progress);
        }
    } catch (...) {
        m_result = ResultOfCaughtException();
    }
    // Dropping a pipe's writer face ends the stream for its reader; dropping a reader face
    // releases a writer blocked on it. So every neighbour reaches its end too.
    for (CComPtr<ISequentialReader>& input : m_inputs)
        input.Release();
    m_output.Release();
}

void CCoderThread::SetSizes(const UINT64* outSize, const UINT64* const* inSizes, bool strictFinish)
{
    m_outSizeKnown = outSize != nullptr;
    // m_outSize is zero when the size is unknown. It is read only through m_outSizeKnown.
    m_outSize = outSize != nullptr ? *outSize : 0;
    m_inSizeKnown.assign(m_inputCount, false);
    m_inSizes.assign(m_inputCount, 0);
    // Example: inSizes = {&a, nullptr} marks input 0 as known with size a and input 1 as unknown.
    for (UINT32 i = 0; i < m_inputCount; ++i) {
        if (inSizes != nullptr && inSizes[i] != nullptr) {
            m_inSizeKnown[i] = true;
            m_inSizes[i] = *inSizes[i];
        }
    }
    m_strictFinish = strictFinish;
}

void CCoderThread::AttachInput(UINT32 position, ISequentialReader* reader)
{
    // Attach takes over the caller's reference. SetInput below adds a reference of its own.
    m_inputs[position].Attach(reader);
}

void CCoderThread::SetInput(UINT32 position, ISequentialReader* reader)
{
    m_inputs[position] = reader;
}

void CCoderThread::AttachOutput(ISequentialWriter* writer)
{
    m_output.Attach(writer);
}

void CCoderThread::SetOutput(ISequentialWriter* writer)
{
    m_output = writer;
}

HRESULT CCoderThread::CheckDataAfterEnd(bool* dataAfterEnd) const
{
    // An extra reference holds the coder alive while it is queried.
    CComPtr<IUnknown> object(Coder());
    if (m_streamCoder) {
        CComPtr<IProcessedInputSize> processed;
        // Without a known first input size, or when the coder cannot report consumption, there is
        // nothing to compare, so the check is skipped.
        if (m_inSizeKnown.empty() || !m_inSizeKnown[0] || object.QueryInterface(processed) != S_OK)
            return S_OK;
        UINT64 value = 0;
        RETURN_IF_NOT_OK(processed->GetProcessedInputSize(&value));
        // Example: with a known input size of 100, a reported 80 and strict finishing set, the
        // flag is raised. An all-ones report means the coder does not know its consumption and is
        // ignored.
        if (value != kUnknownProcessedSize && value < m_inSizes[0] && m_strictFinish)
            *dataAfterEnd = true;
        return S_OK;
    }
    CComPtr<IProcessedInputSizeAt> processedAt;
    if (object.QueryInterface(processedAt) != S_OK)
        return S_OK;
    for (UINT32 i = 0; i < m_inputCount; ++i) {
        if (!m_inSizeKnown[i])
            continue;
        UINT64 value = 0;
        RETURN_IF_NOT_OK(processedAt->GetProcessedInputSizeAt(i, &value));
        if (value != kUnknownProcessedSize && value < m_inSizes[i] && m_strictFinish)
            *dataAfterEnd = true;
    }
    return S_OK;
}

void CCoderThread::ClearSlots()
{
    // Clearing before resizing releases every old reader. One null slot per stream is then made.
    m_inputs.clear();
    m_output.Release();
    m_inputs.resize(m_inputCount);
}

IUnknown* CCoderThread::Coder() const
{
    if (m_streamCoder)
        return m_streamCoder.Get();
    return m_multiStreamCoder.Get();
}

CCoderGraphRunner::~CCoderGraphRunner()
{
    DropCodersAndPipes();
}

void CCoderGraphRunner::DropCodersAndPipes()
{
    // Coders (and their threads) go first, last coder first; then the pipes they wrote into.
    while (!m_coders.empty())
        m_coders.pop_back();
    while (!m_pipes.empty())
        m_pipes.pop_back();
}

HRESULT CCoderGraphRunner::SetGraph(const CCoderGraph& graph)
{
    // The filter flags and the caller coder are reset because the coders are appended anew for
    // this graph.
    m_graph = graph;
    m_filterFlags.clear();
    m_callerCoder = 0;
    DropCodersAndPipes();
    for (size_t i = 0; i < m_graph.bonds.size(); ++i) {
        // The nothrow allocation lets an allocation failure become E_OUTOFMEMORY instead of an
        // exception.
        std::unique_ptr<CBondPipe> pipe(new (std::nothrow) CBondPipe());
        if (!pipe)
            return E_OUTOFMEMORY;
        m_pipes.push_back(std::move(pipe));
    }
    return S_OK;
}

HRESULT CCoderGraphRunner::AppendCoder(const CCoderInstance& instance)
{
    std::unique_ptr<CCoderThread> coder(new (std::nothrow) CCoderThread(instance));
    if (!coder)
        return E_OUTOFMEMORY;
    // Coders are appended in coder order, so the flag's position is the coder's index.
    m_filterFlags.push_back(instance.isFilter);
    m_coders.push_back(std::move(coder));
    return S_OK;
}

IUnknown* CCoderGraphRunner::CoderAt(UINT32 index) const
{
    return m_coders[index]->Coder();
}

void CCoderGraphRunner::ChooseCallerCoder(bool keepFinal)
{
    UINT32 coder = m_graph.finalCoder;
    if (!keepFinal) {
        // The choice steps back from the final coder while it is a filter with a single input fed
        // by a bond. Example: filter 2 is fed by filter 1, which is fed by decompressor 0, so
        // coder 0 is chosen. A filter whose input is a pack input ends the search at that filter.
        while (m_graph.inputCounts[coder] == 1 && m_filterFlags[coder]) {
            const UINT32 input = m_graph.FirstInput(coder);
            if (m_graph.FindPackInput(input) != CCoderGraph::kNone)
                break;
            const UINT32 bond = m_graph.FindBondForInput(input);
            if (bond == CCoderGraph::kNone)
                throw GRAPH_ERROR_CODE;
            coder = m_graph.bonds[bond].coderIndex;
        }
    }
    m_callerCoder = coder;
}

void CCoderGraphRunner::ResetPipes()
{
    for (const std::unique_ptr<CBondPipe>& pipe : m_pipes)
        pipe->Reset();
}

void CCoderGraphRunner::SetCoderSizes(UINT32 index, const UINT64* outSize,
                                      const UINT64* const* inSizes, bool strictFinish)
{
    m_coders[index]->SetSizes(outSize, inSizes, strictFinish);
}

bool CCoderGraphRunner::IsPackSizeExact(UINT32 coder) const
{
    // The recursion ends because, in a validated graph, each coder is reached only once from the
    // final coder.
    const UINT32 first = m_graph.FirstInput(coder);
    for (UINT32 input = first; input < first + m_graph.inputCounts[coder]; ++input) {
        if (m_graph.FindPackInput(input) != CCoderGraph::kNone)
            continue;
        const UINT32 bond = m_graph.FindBondForInput(input);
        if (bond == CCoderGraph::kNone)
            throw GRAPH_ERROR_CODE;
        const UINT32 producer = m_graph.bonds[bond].coderIndex;
        // Any producer that is not a filter makes the input size differ from the packed size.
        if (!m_filterFlags[producer] || !IsPackSizeExact(producer))
            return false;
    }
    return true;
}

UINT64 CCoderGraphRunner::BondBytesPassed(UINT32 bond) const
{
    return m_pipes[bond]->BytesPassed();
}

HRESULT CCoderGraphRunner::ConnectStreams(ISequentialReader* const* packReaders,
                                          ISequentialWriter* const* outWriters)
{
    // AppendCoder must have run once per coder after SetGraph made one pipe per bond.
    if (m_coders.size() != m_graph.CoderCount() || m_pipes.size() != m_graph.bonds.size())
        throw GRAPH_ERROR_CODE;
    for (const std::unique_ptr<CCoderThread>& coder : m_coders)
        coder->ClearSlots();
    for (UINT32 i = 0; i < m_graph.bonds.size(); ++i) {
        const CBondRecord& bond = m_graph.bonds[i];
        // Example: with input counts {1,4,1}, a bond into input 3 goes to coder 1 at position 3 -
        // 1 = 2.
        const UINT32 consumerIndex = m_graph.CoderOfInput(bond.inputIndex);
        const UINT32 position = bond.inputIndex - m_graph.FirstInput(consumerIndex);
        CCoderThread& consumer = *m_coders[consumerIndex];
        CCoderThread& producer = *m_coders[bond.coderIndex];
        if (position >= consumer.InputSlotCount())
            throw GRAPH_ERROR_CODE;
        ISequentialReader* reader = nullptr;
        ISequentialWriter* writer = nullptr;
        // CreateFaces hands out the two references, which the Attach calls below take over.
        RETURN_IF_NOT_OK(m_pipes[i]->CreateFaces(&reader, &writer));
        consumer.AttachInput(position, reader);
        producer.AttachOutput(writer);

        CComPtr<IUnknown> consumerObject(consumer.Coder());
        CComPtr<IUnknown> producerObject(producer.Coder());
        CComPtr<IBufferSizeSetting> consumerSizes;
        CComPtr<IBufferSizeSetting> producerSizes;
        consumerObject.QueryInterface(consumerSizes);
        producerObject.QueryInterface(producerSizes);
        // Buffer sizes are set only when both sides accept them, so the two ends match. The
        // setters' results are ignored.
        if (consumerSizes && producerSizes) {
            consumerSizes->SetInputBufferSize(position, kBondBufferSize);
            producerSizes->SetOutputBufferSize(0, kBondBufferSize);
        }
    }
    // The final coder writes straight into the caller's writer, and each pack input reads straight
    // from its caller's reader. Both slots add references of their own.
    m_coders[m_graph.finalCoder]->SetOutput(outWriters[0]);
    for (UINT32 i = 0; i < m_graph.packInputs.size(); ++i) {
        const UINT32 input = m_graph.packInputs[i];
        const UINT32 coderIndex = m_graph.CoderOfInput(input);
        const UINT32 position = input - m_graph.FirstInput(coderIndex);
        CCoderThread& coder = *m_coders[coderIndex];
        if (position >= coder.InputSlotCount())
            throw GRAPH_ERROR_CODE;
        coder.SetInput(position, packReaders[i]);
    }
    return S_OK;
}

void CCoderGraphRunner::DropAllStreams()
{
    for (const std::unique_ptr<CCoderThread>& coder : m_coders)
        coder->ClearSlots();
}

HRESULT CCoderGraphRunner::Run(ISequentialReader* const* packReaders,
                               ISequentialWriter* const* outWriters, ICoderProgress* progress,
                               bool* dataAfterEnd)
{
    *dataAfterEnd = false;
    HRESULT result = ConnectStreams(packReaders, outWriters);
    // Thread creation stops at the first failure. The caller's coder never gets a worker.
    for (UINT32 i = 0; result == S_OK && i < m_coders.size(); ++i) {
        if (i != m_callerCoder)
            result = m_coders[i]->EnsureThread();
    }
    if (result != S_OK) {
        // After a failure, the slots are emptied so the runner holds no pipe faces or caller
        // streams.
        DropAllStreams();
        return result;
    }
    // The caller's coder may block on a pipe whose other end belongs to a worker, so every worker
    // is started before that coder runs.
    for (UINT32 i = 0; i < m_coders.size(); ++i) {
        if (i != m_callerCoder)
            m_coders[i]->Start();
    }
    m_coders[m_callerCoder]->RunCoder(progress);
    for (UINT32 i = 0; i < m_coders.size(); ++i) {
        if (i != m_callerCoder)
            m_coders[i]->WaitFinished();
    }
    // A failed run returns without the data-after-end check, leaving the flag false.
    RETURN_IF_NOT_OK(GatherResult());
    RETURN_IF_NOT_OK(CheckDataAfterEnd(dataAfterEnd));
    return S_OK;
}

HRESULT CCoderGraphRunner::GatherResult() const
{
    for (const std::unique_ptr<CCoderThread>& coder : m_coders) {
        if (coder->Result() == E_ABORT)
            return E_ABORT;
    }
    for (const std::unique_ptr<CCoderThread>& coder : m_coders) {
        if (coder->Result() == E_OUTOFMEMORY)
            return E_OUTOFMEMORY;
    }
    for (const std::unique_ptr<CCoderThread>& coder : m_coders) {
        const HRESULT r = coder->Result();
        // This pass catches any failure other than E_FAIL and the two success values, in coder
        // order.
        if (r != S_OK && r != S_FALSE && r != RESULT_WRITE_STOPPED && r != E_FAIL)
            return r;
    }
    for (const std::unique_ptr<CCoderThread>& coder : m_coders) {
        if (coder->Result() == S_FALSE)
            return S_FALSE;
    }
    for (const std::unique_ptr<CCoderThread>& coder : m_coders) {
        const HRESULT r = coder->Result();
        // No S_FALSE is left here, so this returns only E_FAIL.
        if (r != S_OK && r != RESULT_WRITE_STOPPED)
            return r;
    }
    return S_OK;
}

HRESULT CCoderGraphRunner::CheckDataAfterEnd(bool* dataAfterEnd) const
{
    // Any coder may raise the flag. It is never cleared here, because Run clears it first.
    for (const std::unique_ptr<CCoderThread>& coder : m_coders)
        RETURN_IF_NOT_OK(coder->CheckDataAfterEnd(dataAfterEnd));
    return S_OK;
}
