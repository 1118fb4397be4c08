// The coder mixer: runs the coders of one folder at the same time, each on a thread of its own
// but one, which runs on the caller's thread.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "base/ComPtr.h"
#include "base/Interfaces.h"
#include "base/UnknownImpl.h"
#include "decoding/BondPipe.h"
#include "decoding/CoderGraph.h"
#include "decoding/CoderInstance.h"
#include "platform/WinHandle.h"

// One coder of the mixer with its worker thread (made by the first Run that needs it and kept
// until this record goes), its sizes and the streams it runs between. The caller's thread sets
// everything up before Start and reads the result after WaitFinished; in between only the worker
// touches the record, which is why its state is reached through these operations alone.
class CCoderThread {
public:
    explicit CCoderThread(const CCoderInstance& instance);
    CCoderThread(const CCoderThread&) = delete;
    CCoderThread& operator=(const CCoderThread&) = delete;
    // Ends the worker (waiting for it without limit), closes its handles, releases the coder.
    ~CCoderThread();

    // Creates the two events when absent, resets them and starts the worker when there is none.
    // S_OK, or the Windows error as a result (ERROR_INVALID_FUNCTION's when the system gives
    // none).
    HRESULT EnsureThread();
    // Lets the worker run the coder once.
    void Start();
    // Waits without limit until the worker has run the coder.
    void WaitFinished();
    // Runs the coder on the calling thread with `progress` (may be null), stores its result
    // (E_FAIL for an escaping exception) and drops the streams in the slots.
    void RunCoder(ICoderProgress* progress);

    // Sizes for the next run: the output size and one size per input (each pointer may be
    // null: unknown; `inSizes` itself may be null: all unknown), and whether the coder must
    // finish strictly.
    void SetSizes(const UINT64* outSize, const UINT64* const* inSizes, bool strictFinish);
    // Empties the slots and makes one empty slot per input and one output slot.
    void ClearSlots();
    // The number of input slots (the coder's stream count after ClearSlots).
    size_t InputSlotCount() const { return m_inputs.size(); }
    // Puts `reader` into input slot `position` (below InputSlotCount), taking over the reference
    // the caller owns.
    void AttachInput(UINT32 position, ISequentialReader* reader);
    // Puts `reader` into input slot `position` (below InputSlotCount) with a reference of its
    // own.
    void SetInput(UINT32 position, ISequentialReader* reader);
    // Puts `writer` into the output slot, taking over the reference the caller owns.
    void AttachOutput(ISequentialWriter* writer);
    // Puts `writer` into the output slot with a reference of its own.
    void SetOutput(ISequentialWriter* writer);

    // The single-stream coder if there is one, else the multi-stream coder; borrowed.
    IUnknown* Coder() const;
    // The result of the last run; S_OK before the first.
    HRESULT Result() const { return m_result; }
    // After a run: sets *dataAfterEnd when the coder must finish strictly and reports that it
    // consumed less than a known input size. S_OK, or the failure of asking the coder.
    HRESULT CheckDataAfterEnd(bool* dataAfterEnd) const;

private:
    static unsigned __stdcall ThreadMain(void* param);

    CComPtr<IStreamCoder> m_streamCoder;
    CComPtr<IMultiStreamCoder> m_multiStreamCoder;
    UINT32 m_inputCount;  // the coder's stream count
    bool m_outSizeKnown = false;
    UINT64 m_outSize = 0;
    std::vector<bool> m_inSizeKnown;  // per input
    std::vector<UINT64> m_inSizes;    // per input
    bool m_strictFinish = false;
    std::vector<CComPtr<ISequentialReader>> m_inputs;  // input slots
    CComPtr<ISequentialWriter> m_output;               // output slot
    HRESULT m_result = S_OK;                           // of the last Code
    CWinHandle m_startEvent;                           // auto-reset
    CWinHandle m_finishedEvent;                        // auto-reset
    CWinHandle m_thread;
    bool m_exit = false;  // the worker ends when next woken
};

// Made by the folder decoder for one coder graph and kept, threads included, while the following
// folders have the same graph. Use: SetGraph, AppendCoder per coder; then per folder ResetPipes,
// CoderAt and SetCoderSizes per coder, ChooseCallerCoder, Run. Reference-counted; its IUnknown
// face answers only IUnknown. Used by one thread (the caller's) apart from the workers it runs.
// An inconsistent graph (which Validate refuses) makes it throw the int GRAPH_ERROR_CODE.
class CCoderGraphRunner final : public CUnknownOnlyImpl<> {
public:
    // Copies `graph` (validated), forgets any coders and makes one pipe per bond. S_OK, or the
    // Windows error of an event that could not be made; E_OUTOFMEMORY.
    HRESULT SetGraph(const CCoderGraph& graph);
    // Adds the next coder, in coder order; the record holds its own references. E_OUTOFMEMORY
    // or S_OK.
    HRESULT AppendCoder(const CCoderInstance& instance);
    // The coder at `index`: its single-stream coder, else its multi-stream coder; borrowed.
    IUnknown* CoderAt(UINT32 index) const;
    // Picks the coder that runs on the caller's thread and reports progress: the final coder,
    // or, unless `keepFinal`, the decompressor before the trailing filters of single input.
    void ChooseCallerCoder(bool keepFinal);
    UINT32 CallerCoder() const { return m_callerCoder; }
    // Prepares every pipe for the next folder.
    void ResetPipes();
    // Sizes for the next Run of coder `index`: the output size and one size per input (each
    // pointer may be null: unknown), and whether it must finish strictly.
    void SetCoderSizes(UINT32 index, const UINT64* outSize, const UINT64* const* inSizes,
                       bool strictFinish);
    // Runs the folder: `packReaders` hold one reader per pack input in pack-input order,
    // `outWriters` one writer for the final coder; `progress` (may be null) goes to the caller's
    // coder. Returns the gathered result: E_ABORT over E_OUTOFMEMORY over any other failure but
    // E_FAIL, then S_FALSE, then E_FAIL; RESULT_WRITE_STOPPED counts as S_OK. On success,
    // `*dataAfterEnd` tells whether a strictly finishing coder left input of known size unread.
    // A worker that cannot be started fails the run before any coder runs.
    HRESULT Run(ISequentialReader* const* packReaders, ISequentialWriter* const* outWriters,
                ICoderProgress* progress, bool* dataAfterEnd);
    // Bytes that went through the pipe of bond `bond` in the last Run.
    UINT64 BondBytesPassed(UINT32 bond) const;
    // Whether every input of coder `coder` is a pack input or fed by a filter for which this
    // holds in turn: then the coder's input counts are packed bytes.
    bool IsPackSizeExact(UINT32 coder) const;

private:
    ~CCoderGraphRunner() override;

    HRESULT ConnectStreams(ISequentialReader* const* packReaders,
                           ISequentialWriter* const* outWriters);
    HRESULT GatherResult() const;
    HRESULT CheckDataAfterEnd(bool* dataAfterEnd) const;
    void DropAllStreams();
    // Ends the coders' threads and releases the coders, then the pipes.
    void DropCodersAndPipes();

    CCoderGraph m_graph;
    std::vector<bool> m_filterFlags;  // per coder appended
    UINT32 m_callerCoder = 0;
    std::vector<std::unique_ptr<CBondPipe>> m_pipes;      // per bond
    std::vector<std::unique_ptr<CCoderThread>> m_coders;  // per coder
};
