#include "decoding/DecoderMemoryBudget.h"

#include <algorithm>

#include "decoding/Lzma2StreamDecoder.h"

UINT64 DecoderMemoryBudget(UINT64 dictionary, UINT32 threadCount)
{
    constexpr UINT64 kAllOnes = ~static_cast<UINT64>(0);
    // No dictionary a 7z coder can state comes near: the LZMA properties hold 32 bits.
    const UINT64 capped = std::min<UINT64>(dictionary, 1ULL << 40);
    const UINT64 perThread = kFolderFixedNeeds + std::max(3 * capped, Lzma2ThreadMemory(capped));
    const UINT64 threads = std::max<UINT32>(threadCount, 1);
    return perThread > kAllOnes / threads ? kAllOnes : perThread * threads;
}
