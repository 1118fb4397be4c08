/*
 * Checks a folder's coder graph and builds two lookup lists from it: the first folder-wide input
 * of each coder, and the coder that owns each input. Validate rebuilds these lists, checks the
 * counts and index ranges, then calls Walk from the final coder back through the bonds to confirm
 * the graph reaches every coder exactly once. FirstInput and CoderOfInput read these lists, so
 * they are only meaningful after Validate. The Find lookups scan the bonds or pack inputs linearly
 * and return the first match. Both Walk and the mixer use them.
 */
#include "decoding/CoderGraph.h"

namespace {

// A folder has at most 64 coders of at most 64 inputs each; this bounds the lists built here
// and the depth of the walk whatever a caller passes.
constexpr size_t kMaxInputs = 64 * 64;

}  // namespace

bool CCoderGraph::Validate()
{
    // The lists are emptied first so that an early refusal leaves them empty instead of describing
    // an earlier graph.
    m_firstInputs.clear();
    m_coderOfInputs.clear();
    const size_t coderCount = inputCounts.size();
    // Coders joined by bonds, one output to one input, with a single final output, need one bond
    // fewer than coders. For example, 3 coders need exactly 2 bonds.
    if (coderCount == 0 || coderCount != bonds.size() + 1 || methodIds.size() != coderCount)
        return false;
    size_t total = 0;
    for (const UINT32 count : inputCounts) {
        // Both the single count and the running total are bounded by kMaxInputs, so the UINT32
        // input indices built below cannot overflow.
        if (count > kMaxInputs || total + count > kMaxInputs)
            return false;
        total += count;
    }
    m_firstInputs.reserve(coderCount);
    m_coderOfInputs.reserve(total);
    for (UINT32 coder = 0; coder < coderCount; ++coder) {
        // Example: input counts {1,4,1} give first inputs {0,1,5} and the owner list
        // {0,1,1,1,1,2}.
        m_firstInputs.push_back(static_cast<UINT32>(m_coderOfInputs.size()));
        m_coderOfInputs.insert(m_coderOfInputs.end(), inputCounts[coder], coder);
    }
    // Every input needs one source, counted here only. For example, 6 inputs with 2 bonds require
    // 4 pack inputs. The walk checks that each input it meets actually has a source.
    if (total != packInputs.size() + bonds.size())
        return false;
    for (const CBondRecord& bond : bonds) {
        if (bond.inputIndex >= total || bond.coderIndex >= coderCount)
            return false;
    }
    for (const UINT32 input : packInputs) {
        if (input >= total)
            return false;
    }
    if (finalCoder >= coderCount)
        return false;

    // Every coder must be reached from the final coder, or its output would feed nothing that ends
    // in the folder's output.
    std::vector<bool> visited(coderCount, false);
    if (!Walk(finalCoder, visited))
        return false;
    for (const bool seen : visited) {
        if (!seen)
            return false;
    }
    return true;
}

bool CCoderGraph::Walk(UINT32 coder, std::vector<bool>& visited) const
{
    // Meeting a coder a second time means the bonds share an output or form a cycle. Refusing this
    // also bounds the recursion depth by the coder count.
    if (visited[coder])
        return false;
    visited[coder] = true;
    const UINT32 first = m_firstInputs[coder];
    for (UINT32 input = first; input < first + inputCounts[coder]; ++input) {
        // Pack inputs end the walk. Any other input must be fed by a bond, and the walk recurses
        // into that bond's producing coder.
        if (FindPackInput(input) != kNone)
            continue;
        const UINT32 bond = FindBondForInput(input);
        if (bond == kNone || !Walk(bonds[bond].coderIndex, visited))
            return false;
    }
    return true;
}

bool CCoderGraph::SameAs(const CCoderGraph& other) const
{
    // finalCoder is left out, so graphs that differ only in their final coder compare equal.
    if (inputCounts != other.inputCounts || methodIds != other.methodIds ||
        packInputs != other.packInputs || bonds.size() != other.bonds.size())
        return false;
    for (size_t i = 0; i < bonds.size(); ++i) {
        if (bonds[i].inputIndex != other.bonds[i].inputIndex ||
            bonds[i].coderIndex != other.bonds[i].coderIndex)
            return false;
    }
    return true;
}

UINT32 CCoderGraph::FindBondForInput(UINT32 input) const
{
    // The first bond naming this input wins.
    for (size_t i = 0; i < bonds.size(); ++i) {
        if (bonds[i].inputIndex == input)
            return static_cast<UINT32>(i);
    }
    return kNone;
}

UINT32 CCoderGraph::FindBondForCoder(UINT32 coder) const
{
    for (size_t i = 0; i < bonds.size(); ++i) {
        if (bonds[i].coderIndex == coder)
            return static_cast<UINT32>(i);
    }
    return kNone;
}

UINT32 CCoderGraph::FindPackInput(UINT32 input) const
{
    for (size_t i = 0; i < packInputs.size(); ++i) {
        if (packInputs[i] == input)
            return static_cast<UINT32>(i);
    }
    return kNone;
}
