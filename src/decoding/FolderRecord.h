// One 7z folder's coder graph as the archive header describes it. The header reader fills it
// from a folder's stored coder description; the folder decoder builds and runs the graph from it.
#pragma once

#include <windows.h>

#include <vector>

// One coder of a folder. Every coder has exactly one output.
struct CCoderRecord {
    UINT64 methodId = 0;
    std::vector<BYTE> properties;  // the coder's property bytes; may be empty
    UINT32 inputCount = 1;
};

// The folder-wide input with index `inputIndex` is fed by the output of coder `coderIndex`.
// Inputs are numbered across the folder in coder order: coder 0's inputs first, then coder 1's.
struct CBondRecord {
    UINT32 inputIndex = 0;
    UINT32 coderIndex = 0;
};

// A folder as read: its coders in stored order, its bonds, the folder-wide input indices fed by
// its packed streams (in packed-stream order) and the coder whose output is the folder's output.
struct CFolderRecord {
    std::vector<CCoderRecord> coders;
    std::vector<CBondRecord> bonds;
    std::vector<UINT32> packedInputs;
    UINT32 finalCoder = 0;  // taken from the catalog, not from the description
};
