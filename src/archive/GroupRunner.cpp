/*
 * Runs one group of an Extract call. The splitter is set to the group's first item and leading
 * empty items are passed; then the folder is described from the catalog and decoded into the
 * splitter, with the relay carrying progress. The decoding's outcome decides which result the
 * unfinished items get, and whether the folder's failure must be reported on its own. Prepare must
 * run once, after the settings are filled, before any Run.
 */
#include "archive/GroupRunner.h"

#include <new>

#include "archive/DescribeFolder.h"

namespace NArchive {
namespace N7z {

HRESULT CGroupRunner::Prepare(IArchiveExtractSink* itemSink, IProgressSink* progressSink)
{
    sink = itemSink;
    // resultSink stays null when the sink does not offer that interface; Run then records
    // unheardFolderFailure instead.
    sink.QueryInterface(resultSink);
    relay = new (std::nothrow) CProgressRelay;
    splitter = new (std::nothrow)
        CFolderSplitter(*settings.catalog, sink, settings.testMode, settings.checkCrc);
    if (!relay || !splitter)
        return E_OUTOFMEMORY;
    relay->Init(progressSink, /*inputIsPrimary=*/false);
    return S_OK;
}

HRESULT CGroupRunner::Run(const CGroup& group)
{
    RETURN_IF_FAILED(relay->ReportRatio(nullptr, nullptr));
    splitter->StartGroup(group.startItem,
                         settings.indices != nullptr ? settings.indices + group.first : nullptr,
                         group.size);
    RETURN_IF_FAILED(splitter->PassEmptyItems());
    if (splitter->ItemsLeft() == 0) {
        // The bases still advance when no decoding was needed, so later groups' progress starts
        // from the right place.
        relay->AdvanceBases(group.packedSize, group.unpackedSize);
        return S_OK;
    }
    // An item without a folder that still wants data cannot get any.
    if (group.folder == CArchiveCatalog::kNoFolder)
        return splitter->Flush(EItemResult::DataError);

    CFolderRecord folder;
    DescribeFolder(*settings.catalog, group.folder, folder);
    CFolderDecodeRequest request;
    request.input = settings.input;
    request.dataStart = settings.dataStart;
    request.folder = &folder;
    request.sizes.packedStreamPositions = &settings.catalog->packedStreamPositions;
    request.sizes.firstPackedStream = settings.catalog->folderFirstPackedStream[group.folder];
    request.sizes.coderOutputSizes = &settings.catalog->coderOutputSizes;
    request.sizes.firstCoderSize = settings.catalog->folderFirstCoderSize[group.folder];
    request.requestedSize = &group.unpackedSize;
    request.output = splitter;
    request.progress = relay;
    request.multithreading = settings.multithreading;
    request.threadCount = settings.threadCount;
    request.memoryLimit = settings.memoryLimit;
    request.memoryAccount = settings.memoryAccount;
    request.outputStage = settings.outputStage;
    bool dataAfterEnd = false;
    const HRESULT result = decoder.DecodeFolder(request, &dataAfterEnd);

    // E_NOTIMPL gives UnsupportedMethod and S_FALSE gives DataError. Trailing data gives
    // DataAfterEnd when every item was complete, and DataError when items were still pending.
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
                RETURN_IF_FAILED(
                    resultSink->ReportFolderResult(/*indexKind=*/2, group.folder, itemResult));
            else
                unheardFolderFailure = true;
        }
    } else if (FAILED(result)) {
        // Other failures are returned as they are, without flushing the items left.
        return result;
    } else {
        // A decoder that ended early without complaint leaves items incomplete.
        RETURN_IF_FAILED(splitter->Flush(EItemResult::DataError));
    }
    // The relay's bases advance only after a handled outcome, so progress moves on by the whole
    // group.
    relay->AdvanceBases(group.packedSize, group.unpackedSize);
    return S_OK;
}

}  // namespace N7z
}  // namespace NArchive
