// Decodes one folder of a 7z archive: builds its coder graph, makes the coders from the codec
// table, gives them properties and sizes, opens the packed streams and runs the coder mixer. A
// folder of a single decoder (other than Copy) runs with a copy stage behind it on a second
// thread, so that its output is checked and written while the decoder goes on.
#pragma once

#include <windows.h>

#include <vector>

#include "base/ComPtr.h"
#include "base/Interfaces.h"
#include "decoding/CoderGraph.h"
#include "decoding/CoderGraphRunner.h"
#include "decoding/FolderRecord.h"
#include "decoding/MemoryAccount.h"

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

// One folder to decode, where from, where to and within which limits. Everything is borrowed
// for the DecodeFolder call.
struct CFolderDecodeRequest {
    IRandomReader* input = nullptr;         // the archive file
    UINT64 dataStart = 0;                   // its offset of packed stream position 0
    const CFolderRecord* folder = nullptr;  // as DescribeFolder read it, with the final coder
    CFolderSizes sizes;                     // the catalog's positions and coder output sizes
    // Stops the output early; null: the whole folder, the only case checked strictly for its
    // end.
    const UINT64* requestedSize = nullptr;
    ISequentialWriter* output = nullptr;
    // Receives the reports of the coder run on the calling thread; may be null.
    ICoderProgress* progress = nullptr;
    bool multithreading = false;  // the thread settings go to a coder at all
    UINT32 threadCount = 1;
    UINT64 memoryLimit = 0;  // what all coders together may take, threads included
    // Folders decoded side by side: the coders' memory is reserved here for the call (waiting
    // while other folders hold too much of it) instead of only being held against memoryLimit.
    CMemoryAccount* memoryAccount = nullptr;
    // A single decoder gets a copy stage on a thread of its own, so that it decodes on while
    // its output is checked and written. Folders decoded side by side leave that to the other
    // folders' threads: the stage would only add a copy, a thread and its buffer per folder.
    bool outputStage = true;
};

// Keeps the coder mixer and the coders of the last folder and reuses them, threads included,
// while the following folders have the same graph and methods; a different graph replaces them.
// One per extraction run (and one per header reading). Used by one thread at a time; the coders
// run on the mixer's threads during DecodeFolder. Destroying it ends the mixer's threads.
class CFolderDecoder {
public:
    // The sizes one coder of the folder is given: one per input, and the output.
    struct CCoderSizes {
        std::vector<UINT64> in;
        UINT64 out = 0;
    };

    CFolderDecoder() = default;
    CFolderDecoder(const CFolderDecoder&) = delete;
    CFolderDecoder& operator=(const CFolderDecoder&) = delete;

    // Decodes the request's folder into its output. The progress receives no input counts when
    // those are not packed bytes. `*dataAfterEnd` is set when a strictly finishing coder left
    // input unconsumed. Thread settings go to the first coder that takes them, and only with
    // `multithreading`; its memory limit is what the other coders leave of `memoryLimit`. All
    // coders together may take at most `memoryLimit` bytes: each tells what it would take for its
    // sizes (a dictionary no larger than its output, nor than what its packed input can decode to)
    // before anything is allocated. Everything is borrowed. Results: the coders' gathered result
    // (S_OK, S_FALSE for a data error, E_ABORT, ...); S_FALSE before any coder runs when a packed
    // stream of the folder lies beyond the end of `input` or a coder is to make more output than
    // its inputs can give; E_OUTOFMEMORY, before anything is allocated, when the coders would need
    // more than `memoryLimit` (or than the memory account's limit, whose reservation may first
    // wait for other folders to end); E_NOTIMPL for more than 32 coders, an unusable graph, a method no
    // codec decodes, a coder with another stream count than the folder gives it, refused
    // properties, or an input neither bonded nor packed; E_FAIL for a requested size beyond the
    // folder's size, no output, or sizes that do not cover the folder; a failure of a seek, of the
    // mixer's set-up, of a creating function or of a setting, as it came. After a failure while
    // coders were being made, the next call builds a new mixer.
    HRESULT DecodeFolder(const CFolderDecodeRequest& request, bool* dataAfterEnd);

    // What the coders of the last folder were allowed to take, threads included.
    UINT64 LastMemoryUse() const { return m_lastMemoryUse; }
    // Lets go of the mixer and its coders, and with them the memory they keep for the next
    // folder; the next call builds them again.
    void ReleaseCoders()
    {
        m_previousDefined = false;
        m_mixer.Release();
    }

    // The mixer built for the last graph, or null; for tests.
    CCoderGraphRunner* Mixer() const { return m_mixer.Get(); }

private:
    HRESULT BuildMixer(const CCoderGraph& graph, const CFolderRecord& folder);
    // Properties, strict finish and sizes of coder `index`; the sizes given land in
    // `coderSizes`.
    HRESULT ConfigureCoder(UINT32 index, const CFolderRecord& folder, const CFolderSizes& sizes,
                           const UINT64* requestedSize, bool wholeFolder, CCoderSizes& coderSizes);
    // Gives the thread count and what `uses` leaves of `memoryLimit` to the first coder that
    // takes them, and updates that coder's entry of `uses` (one per coder of the graph).
    HRESULT GiveThreadSettings(UINT32 threadCount, UINT64 memoryLimit,
                               const std::vector<CCoderSizes>& coderSizes,
                               std::vector<UINT64>& uses);

    bool m_previousDefined = false;  // m_previous and m_mixer belong together
    CCoderGraph m_previous;          // the graph the coders of m_mixer were made for
    CComPtr<CCoderGraphRunner> m_mixer;
    UINT64 m_lastMemoryUse = 0;
};
