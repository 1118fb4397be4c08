/*
 * Implements the fake sink's calls: each appends a CCall under m_lock, then answers from the
 * public settings. OpenItemOutput builds the per-item CFakeWriter kept in m_streams, and OpenLane
 * builds child sinks kept in m_lanes. The query methods and Balanced read those records without
 * taking the lock.
 */
#include "support/FakeExtractSink.h"

#include <algorithm>

void CFakeExtractSink::Record(const CCall& call)
{
    // Progress and item calls may arrive from different threads, so each append is serialized.
    CCriticalSectionLock lock(m_lock);
    m_calls.push_back(call);
}

STDMETHODIMP CFakeExtractSink::ReportTotal(UINT64 total)
{
    CCall call{ECall::Total};
    call.amount = total;
    Record(call);
    return S_OK;
}

STDMETHODIMP CFakeExtractSink::ReportCompleted(const UINT64* completed)
{
    CCall call{ECall::Completed};
    call.amount = completed != nullptr ? *completed : UINT64_MAX;
    Record(call);
    return completedAnswer;
}

STDMETHODIMP CFakeExtractSink::OpenItemOutput(UINT32 index, ISequentialWriter** stream,
                                              EExtractMode mode)
{
    CCall call{ECall::Open};
    call.index = index;
    call.mode = mode;
    Record(call);
    // The call is recorded and the chosen failure checked before the mode, so the failing index
    // fails in every mode.
    if (index == failOpenIndex)
        return failOpenAnswer;
    if (mode != EExtractMode::Extract || !giveStreams)
        return S_OK;
    CCriticalSectionLock lock(m_lock);
    // Opening the same index again replaces its earlier writer and bytes.
    std::unique_ptr<CFakeWriter>& writer = m_streams[index];
    writer.reset(new CFakeWriter);
    if (streamMaxPerCall != UINT32_MAX)
        writer->SetMaxPerCall(streamMaxPerCall);
    if (streamFails)
        writer->AnswerFrom(0, streamAnswer);
    // The reference goes to the caller while the map keeps ownership; Balanced checks that the
    // caller gave it back.
    writer->AddRef();
    *stream = writer.get();
    return S_OK;
}

STDMETHODIMP CFakeExtractSink::PrepareItem(EExtractMode mode)
{
    CCall call{ECall::Prepare};
    call.mode = mode;
    Record(call);
    return S_OK;
}

STDMETHODIMP CFakeExtractSink::ReportItemResult(EItemResult result)
{
    CCall call{ECall::Result};
    call.result = result;
    Record(call);
    // Ok always answers S_OK, whatever failedItemAnswer holds.
    return result == EItemResult::Ok ? S_OK : failedItemAnswer;
}

STDMETHODIMP CFakeExtractSink::ReportFolderResult(INT32 /*indexKind*/, UINT32 index,
                                                  EItemResult result)
{
    CCall call{ECall::FolderResult};
    call.index = index;
    call.result = result;
    Record(call);
    return folderResultAnswer;
}

STDMETHODIMP CFakeExtractSink::QueryInterface(REFIID iid, void** out)
{
    // Refused faces answer E_NOINTERFACE here; everything else goes to CFakeUnknown's lookup.
    if (out != nullptr && ((!hearsFolderResults && SameInterfaceId(iid, IExtractResultSink::kId)) ||
                           (!offersLanes && SameInterfaceId(iid, IExtractLaneSource::kId)))) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    return QueryOwnInterface(iid, out);
}

STDMETHODIMP CFakeExtractSink::OpenLane(IArchiveExtractSink** lane)
{
    *lane = nullptr;
    if (openLaneAnswer != S_OK)
        return openLaneAnswer;
    // The lane copies the settings as they are now, except offersLanes and openLaneAnswer, which
    // stay at their defaults, so a lane offers no lanes of its own.
    auto made = std::make_unique<CFakeExtractSink>();
    made->giveStreams = giveStreams;
    made->completedAnswer = completedAnswer;
    made->failedItemAnswer = failedItemAnswer;
    made->hearsFolderResults = hearsFolderResults;
    made->folderResultAnswer = folderResultAnswer;
    made->failOpenIndex = failOpenIndex;
    made->failOpenAnswer = failOpenAnswer;
    made->streamMaxPerCall = streamMaxPerCall;
    made->streamAnswer = streamAnswer;
    made->streamFails = streamFails;
    // The caller gets one reference while m_lanes keeps the object alive until this sink is
    // destroyed.
    made->AddRef();
    *lane = made.get();
    CCriticalSectionLock lock(m_lock);
    m_lanes.push_back(std::move(made));
    return S_OK;
}

std::vector<CFakeExtractSink::CCall> CFakeExtractSink::CallsOf(ECall kind) const
{
    std::vector<CCall> found;
    for (const CCall& call : m_calls)
        if (call.call == kind)
            found.push_back(call);
    return found;
}

std::vector<EItemResult> CFakeExtractSink::Results() const
{
    std::vector<EItemResult> results;
    for (const CCall& call : CallsOf(ECall::Result))
        results.push_back(call.result);
    return results;
}

std::vector<uint8_t> CFakeExtractSink::BytesOf(UINT32 index) const
{
    const auto found = m_streams.find(index);
    return found == m_streams.end() ? std::vector<uint8_t>() : found->second->Bytes();
}

UINT32 CFakeExtractSink::LargestWriteOf(UINT32 index) const
{
    const auto found = m_streams.find(index);
    // 0 both when the item has no stream and when its stream was never written to.
    if (found == m_streams.end() || found->second->CallSizes().empty())
        return 0;
    const std::vector<UINT32>& sizes = found->second->CallSizes();
    return *std::max_element(sizes.begin(), sizes.end());
}

bool CFakeExtractSink::Balanced() const
{
    // Checks this sink's own count, then every writer and lane, each of which checks its own.
    if (!CFakeUnknown::Balanced())
        return false;
    for (const auto& stream : m_streams)
        if (!stream.second->Balanced())
            return false;
    for (const auto& lane : m_lanes)
        if (!lane->Balanced())
            return false;
    return true;
}
