// A fake extract sink for tests of the extraction loop and the folder splitter.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "archive/ArchiveInterfaces.h"
#include "platform/WinHandle.h"
#include "support/FakeStreams.h"
#include "support/FakeUnknown.h"

// Records every call in order and keeps the bytes each item's stream received. Hands out one
// CFakeWriter per item opened in Extract mode (unless told not to). Answers QueryInterface for
// IUnknown (the sink's interface has no identifier of its own) and, when told to hear folder
// results, IExtractResultSink. Lives on the stack: the final Release does not delete; Balanced
// says every reference taken (on the sink and on the item streams) was given back. Calls may
// come from two threads at once, as from the real loop (progress from the decoding thread, items
// from the thread that writes the folder's output); they are recorded one at a time.
//
// Told to offer lanes, it answers IExtractLaneSource too: each lane is a fake sink of its own
// (with this sink's settings at the time), kept by this one, that records its own calls and
// bytes.
class CFakeExtractSink
    : public CFakeUnknown<IArchiveExtractSink, IExtractResultSink, IExtractLaneSource> {
public:
    enum class ECall { Total, Completed, Open, Prepare, Result, FolderResult };
    struct CCall {
        ECall call;
        UINT32 index = 0;      // Open, FolderResult (the folder)
        EExtractMode mode{};   // Open, Prepare
        EItemResult result{};  // Result, FolderResult
        uint64_t amount = 0;   // Total, Completed (UINT64_MAX for a null pointer)
    };

    STDMETHODIMP ReportTotal(UINT64 total) override;
    STDMETHODIMP ReportCompleted(const UINT64* completed) override;
    STDMETHODIMP OpenItemOutput(UINT32 index, ISequentialWriter** stream,
                                EExtractMode mode) override;
    STDMETHODIMP PrepareItem(EExtractMode mode) override;
    STDMETHODIMP ReportItemResult(EItemResult result) override;
    STDMETHODIMP ReportFolderResult(INT32 indexKind, UINT32 index, EItemResult result) override;
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP OpenLane(IArchiveExtractSink** lane) override;

    // Extract mode gets a stream only when true (the default).
    bool giveStreams = true;
    // Answer of ReportCompleted (after recording), e.g. E_ABORT.
    HRESULT completedAnswer = S_OK;
    // Answer of ReportItemResult for results other than Ok (the real sink stops with E_FAIL).
    HRESULT failedItemAnswer = S_OK;
    // Whether QueryInterface gives the IExtractResultSink face, and what ReportFolderResult
    // answers (after recording).
    bool hearsFolderResults = false;
    HRESULT folderResultAnswer = S_OK;
    // Whether QueryInterface gives the IExtractLaneSource face, and what OpenLane answers when
    // it makes no lane (S_OK: it makes one).
    bool offersLanes = false;
    HRESULT openLaneAnswer = S_OK;
    // Answer of OpenItemOutput for this item index; others get S_OK.
    UINT32 failOpenIndex = UINT32_MAX;
    HRESULT failOpenAnswer = E_FAIL;
    // Applied to each item stream made from now on.
    UINT32 streamMaxPerCall = UINT32_MAX;  // UINT32_MAX: no cap
    HRESULT streamAnswer = S_OK;           // every call of the stream answers this when failing
    bool streamFails = false;

    const std::vector<CCall>& Calls() const { return m_calls; }
    // Calls of one kind.
    std::vector<CCall> CallsOf(ECall call) const;
    // The results given to ReportItemResult, in order.
    std::vector<EItemResult> Results() const;
    // The bytes the stream of item `index` received; empty when it had none.
    std::vector<uint8_t> BytesOf(UINT32 index) const;
    // The largest single write the stream of item `index` was offered.
    UINT32 LargestWriteOf(UINT32 index) const;
    bool HasStream(UINT32 index) const { return m_streams.count(index) != 0; }
    // The lanes made so far, in order; Balanced covers them too.
    const std::vector<std::unique_ptr<CFakeExtractSink>>& Lanes() const { return m_lanes; }
    bool Balanced() const;

private:
    void Record(const CCall& call);

    CCriticalSection m_lock;  // guards m_calls and m_streams while calls come in
    std::vector<CCall> m_calls;
    std::map<UINT32, std::unique_ptr<CFakeWriter>> m_streams;
    std::vector<std::unique_ptr<CFakeExtractSink>> m_lanes;
};
