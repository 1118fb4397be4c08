// Decodes one folder of a 7z archive: builds its coder graph, makes the coders from the codec
// table, gives them properties and sizes, opens the packed streams and runs the coder mixer. A
// folder of a single decoder (other than Copy) runs with a copy stage behind it on a second
// thread, so that its output is checked and written while the decoder goes on.
#pragma once

#include <windows.h>

#include <vector>

#include "decoding/CoderGraph.h"
#include "decoding/CoderGraphRunner.h"
#include "decoding/ComPtr.h"
#include "decoding/FolderRecord.h"
#include "decoding/Interfaces.h"

// Where the folders' data lies: views into the archive catalog's lists, borrowed for one call.
struct CFolderSizes {
    // Offsets of all packed streams of the archive relative to the data start, one more entry
    // than there are packed streams (the last is the end of packed data).
    const std::vector<UINT64>* packedStreamPositions = nullptr;
    // Index of the folder's first packed stream in that list.
    UINT32 firstPackedStream = 0;
    // The output size of every coder of every folder, in folder and coder order.
    const std::vector<UINT64>* coderOutputSizes = nullptr;
    // Index of the folder's first coder in that list.
    UINT32 firstCoderSize = 0;
};

// Keeps the coder mixer and the coders of the last folder and reuses them, threads included,
// while the following folders have the same graph and methods; a different graph replaces them.
// One per extraction run (and one per header reading). Used by one thread at a time; the coders
// run on the mixer's threads during DecodeFolder. Destroying it ends the mixer's threads.
class CFolderDecoder {
public:
    CFolderDecoder() = default;
    CFolderDecoder(const CFolderDecoder&) = delete;
    CFolderDecoder& operator=(const CFolderDecoder&) = delete;

    // Decodes `folder` (as DescribeFolder read it, with the catalog's final coder) into `output`.
    // `input`: the archive file; `dataStart`: its offset of packed stream position 0; `sizes`:
    // the catalog's positions and coder output sizes. `requestedSize` (may be null: the whole
    // folder) stops the output early; only a whole folder is checked strictly for its end.
    // `progress` (may be null) receives the reports of the coder run on this thread, without
    // input counts when those are not packed bytes. `*dataAfterEnd` is set when a strictly
    // finishing coder left input unconsumed. Thread settings go to the first coder that takes
    // them, and only when `multithreading`. Everything is borrowed.
    // Results: the coders' gathered result (S_OK, S_FALSE for a data error, E_ABORT, ...);
    // E_NOTIMPL for more than 32 coders, an unusable graph, a method no codec decodes, a coder
    // with another stream count than the folder gives it, refused properties, or an input neither
    // bonded nor packed; E_FAIL for a requested size beyond the folder's size, no output, or
    // sizes that do not cover the folder; a failure of a seek, of the mixer's set-up, of a
    // creating function or of a setting, as it came. After a failure while coders were being
    // made, the next call builds a new mixer.
    HRESULT DecodeFolder(IRandomReader* input, UINT64 dataStart, const CFolderRecord& folder,
                         const CFolderSizes& sizes, const UINT64* requestedSize,
                         ISequentialWriter* output, ICoderProgress* progress, bool* dataAfterEnd,
                         bool multithreading, UINT32 threadCount, UINT64 memoryLimit);

    // The mixer built for the last graph, or null; for tests.
    CCoderGraphRunner* Mixer() const { return m_mixer.Get(); }

private:
    HRESULT BuildMixer(const CCoderGraph& graph, const CFolderRecord& folder);
    HRESULT ConfigureCoder(UINT32 index, const CFolderRecord& folder, const CFolderSizes& sizes,
                           const UINT64* requestedSize, bool wholeFolder, bool multithreading,
                           UINT32 threadCount, UINT64 memoryLimit, bool* threadsAccepted);

    bool m_previousDefined = false;  // m_previous and m_mixer belong together
    CCoderGraph m_previous;          // the graph the coders of m_mixer were made for
    CComPtr<CCoderGraphRunner> m_mixer;
};
