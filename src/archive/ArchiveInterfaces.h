// The archive interfaces (identifier group 06): the handler of one archive format, the sink it
// reports opening to, and the sinks that receive extracted items. They follow the object model
// of base/Interfaces.h: plain reference counts, one thread at a time, a caller that receives
// a pointer owns one reference, arguments are borrowed.
#pragma once

#include <windows.h>
#include <propidl.h>

#include "base/Interfaces.h"

// How an item is passed to the extract sink.
enum class EExtractMode : INT32 {
    Extract = 0,
    Test = 1,
    Skip = 2,
};

// The outcome of one item, passed to IArchiveExtractSink::ReportItemResult.
enum class EItemResult : INT32 {
    Ok = 0,
    UnsupportedMethod = 1,  // the folder decoder answered E_NOTIMPL
    DataError = 2,          // S_FALSE from the decoder, or its data ended before the item's did
    CrcError = 3,           // the item's bytes do not have the catalog's CRC-32
    DataAfterEnd = 6,       // every item was complete, but input was left unconsumed
};

// Told how far opening got. Never asked for by identifier. A failing result asks the handler to
// stop opening. Each argument is an optional pointer to a count.
struct IArchiveOpenSink : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ReportOpenTotal(const UINT64* files, const UINT64* bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReportOpenCompleted(const UINT64* files,
                                                          const UINT64* bytes) = 0;
};

// Receives the items of an Extract call. Never asked for by identifier. ReportTotal and
// ReportCompleted (inherited) carry the byte progress of the whole call.
struct IArchiveExtractSink : public IProgressSink {
    // Gives the stream for item `index` in `*stream` (the caller passes it null and owns what
    // comes back; none is allowed, e.g. for directories, or in Test and Skip modes).
    virtual HRESULT STDMETHODCALLTYPE OpenItemOutput(UINT32 index, ISequentialWriter** stream,
                                                     EExtractMode mode) = 0;
    // Announces the mode the item's data will come in.
    virtual HRESULT STDMETHODCALLTYPE PrepareItem(EExtractMode mode) = 0;
    // Ends the item opened last; a failing result ends the whole Extract call.
    virtual HRESULT STDMETHODCALLTYPE ReportItemResult(EItemResult result) = 0;
};

// Optional face of an extract sink that Extract asks for: hears the result of a whole folder
// when every item of it was already complete.
struct IExtractResultSink : public IProgressSink {
    static constexpr GUID kId = MakeInterfaceId(0x06, 0x21);
    // indexKind 2 means `index` is a folder index.
    virtual HRESULT STDMETHODCALLTYPE ReportFolderResult(INT32 indexKind, UINT32 index,
                                                         EItemResult result) = 0;
};

// Optional face of an extract sink that Extract asks for when it can decode several folders side
// by side: each lane is a further extract sink of the same run, with an item in progress of its
// own, called by one thread at a time while the other lanes are called by theirs. The run's
// progress, failure and results stay shared. E_NOTIMPL when the sink cannot take items on
// several threads at this time; the caller then uses the sink alone.
struct IExtractLaneSource : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x06, 0x22);
    virtual HRESULT STDMETHODCALLTYPE OpenLane(IArchiveExtractSink** lane) = 0;
};

// The handler of one archive format; its QueryInterface answers IUnknown with this face.
struct IArchiveHandler : public IUnknown {
    static constexpr GUID kId = MakeInterfaceId(0x06, 0x60);

    // Opens the archive in `stream` from its current position. `searchLimit` (optional): how far
    // after that position the archive may start. `openSink` (optional) is held during the call.
    // S_OK: opened, the handler holds the stream. S_FALSE: not an archive of this format or
    // damaged (kpidErrorFlags tells which). Other results are failures.
    virtual HRESULT STDMETHODCALLTYPE Open(IRandomReader* stream, const UINT64* searchLimit,
                                           IArchiveOpenSink* openSink) = 0;
    // Releases the stream and empties the catalog; S_OK.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetItemCount(UINT32* count) = 0;
    // Clears `*value` and stores the item's property; it stays VT_EMPTY when the item has none.
    // `index` must be below the item count.
    virtual HRESULT STDMETHODCALLTYPE GetItemProperty(UINT32 index, PROPID propId,
                                                      PROPVARIANT* value) = 0;
    // Extracts the items of `indices` (increasing), or every item when `count` is 0xFFFFFFFF,
    // into `sink`. `testMode` non-zero: items are checked, not written.
    virtual HRESULT STDMETHODCALLTYPE Extract(const UINT32* indices, UINT32 count, INT32 testMode,
                                              IArchiveExtractSink* sink) = 0;
    // Clears `*value` and stores the handler's property; it stays VT_EMPTY when there is none.
    virtual HRESULT STDMETHODCALLTYPE GetHandlerProperty(PROPID propId, PROPVARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetItemPropertyCount(UINT32* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetItemPropertyInfo(UINT32 index, BSTR* name, PROPID* propId,
                                                          VARTYPE* kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHandlerPropertyCount(UINT32* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHandlerPropertyInfo(UINT32 index, BSTR* name,
                                                             PROPID* propId, VARTYPE* kind) = 0;
};
