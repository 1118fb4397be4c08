// A folder's coder graph as the decoding pipeline runs it.
#pragma once

#include <windows.h>

#include <vector>

#include "decoding/FolderRecord.h"

// Every coder has one output and one or more inputs. Inputs are numbered across the folder in
// coder order (coder 0's first); a coder's output is named by the coder's index. Filled by the
// folder decoder, checked by Validate, copied into the coder mixer.
class CCoderGraph {
public:
    static constexpr UINT32 kNone = 0xFFFFFFFF;

    std::vector<UINT32> inputCounts;  // per coder
    std::vector<UINT64> methodIds;    // per coder; only for telling graphs apart
    std::vector<CBondRecord> bonds;
    std::vector<UINT32> packInputs;  // inputs fed from packed streams, in packed-stream order
    UINT32 finalCoder = 0;           // the coder whose output is the folder's output

    // Builds the derived lists and returns whether the graph is usable: one bond fewer than
    // coders, as many inputs as pack inputs and bonds together, all indices in range, and a walk
    // from the final coder through the bonds that meets every coder exactly once and finds every
    // input it meets either packed or bonded.
    bool Validate();

    // Same input counts, bonds, method IDs and pack inputs, element by element (the final coder
    // is not compared).
    bool SameAs(const CCoderGraph& other) const;

    UINT32 CoderCount() const { return static_cast<UINT32>(inputCounts.size()); }
    // After Validate: the folder-wide index of the coder's first input.
    UINT32 FirstInput(UINT32 coder) const { return m_firstInputs[coder]; }
    // After Validate: the coder an input belongs to.
    UINT32 CoderOfInput(UINT32 input) const { return m_coderOfInputs[input]; }
    UINT32 InputTotal() const { return static_cast<UINT32>(m_coderOfInputs.size()); }

    // The index of the bond feeding `input`, or kNone.
    UINT32 FindBondForInput(UINT32 input) const;
    // The index of the bond fed by coder `coder`'s output, or kNone.
    UINT32 FindBondForCoder(UINT32 coder) const;
    // The position of `input` among the pack inputs, or kNone.
    UINT32 FindPackInput(UINT32 input) const;

private:
    bool Walk(UINT32 coder, std::vector<bool>& visited) const;

    std::vector<UINT32> m_firstInputs;    // per coder: running sum of the input counts
    std::vector<UINT32> m_coderOfInputs;  // per folder-wide input
};
