// Passes the items of one group of a 7z Extract call to a sink, decoding their folder.
#pragma once

#include <windows.h>

#include "archive/ArchiveCatalog.h"
#include "archive/ArchiveInterfaces.h"
#include "archive/FolderSplitter.h"
#include "base/ComPtr.h"
#include "decoding/FolderDecoder.h"
#include "decoding/MemoryAccount.h"
#include "decoding/ProgressRelay.h"

namespace NArchive {
namespace N7z {

// The requested items from position `first` that one decoding of a folder serves.
struct CGroup {
    UINT32 first = 0;  // position of its first requested item in the request
    UINT32 size = 1;   // requested items in the group
    UINT32 folder = CArchiveCatalog::kNoFolder;
    UINT32 startItem = 0;  // where the splitter begins
    UINT64 packedSize = 0;
    UINT64 unpackedSize = 0;  // from the folder's first item through the group's last
};

// How the groups of one Extract call are decoded; copied for each thread that decodes some.
struct CGroupSettings {
    const CArchiveCatalog* catalog = nullptr;
    const UINT32* indices = nullptr;  // the request, or null for every item
    bool checkCrc = true;
    bool testMode = false;
    CComPtr<IRandomReader> input;  // the archive file
    UINT64 dataStart = 0;
    bool multithreading = true;
    UINT32 threadCount = 1;
    UINT64 memoryLimit = 0;
    CMemoryAccount* memoryAccount = nullptr;
    bool outputStage = true;  // a single decoder gets a copy stage (CFolderDecodeRequest)
};

// Everything one thread needs to pass groups to a sink: the settings (filled in by the owner),
// the sink, the splitter cutting the folder's output into items, the relay carrying the coders'
// progress, and the folder decoder that keeps its coders from one folder to the next. Used by one
// thread at a time.
struct CGroupRunner {
    CGroupSettings settings;
    CComPtr<IArchiveExtractSink> sink;
    CComPtr<IExtractResultSink> resultSink;  // the sink's, when it has one
    CComPtr<CFolderSplitter> splitter;
    CComPtr<CProgressRelay> relay;
    CFolderDecoder decoder;
    bool unheardFolderFailure = false;  // a folder failed after all its items had their result

    // Holds `itemSink` (and its result sink when it has one) and makes the splitter and the
    // relay that carries the coders' progress to `progressSink`; the settings above come first.
    // E_OUTOFMEMORY when they cannot be made.
    HRESULT Prepare(IArchiveExtractSink* itemSink, IProgressSink* progressSink);

    // Passes the group's items to the sink, decoding its folder when it has one: S_OK, or the
    // first failure of the sink, the splitter or the decoding (a data error of the folder goes
    // to its items, or to the result sink when every item was complete).
    HRESULT Run(const CGroup& group);
};

}  // namespace N7z
}  // namespace NArchive
