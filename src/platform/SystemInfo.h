// What the machine offers the installer: processors and memory.
#pragma once

#include <windows.h>

// Processors this process may run on: the set bits of its affinity mask, or the system's
// processor count when the mask cannot be read or is 0.
UINT32 GetProcessorCount();
// The rule of GetProcessorCount on given inputs: `maskKnown` says whether the affinity query
// succeeded, `processMask` is its process mask (all 64 bits count).
UINT32 CountProcessors(bool maskKnown, UINT64 processMask, UINT32 systemProcessors);

// The smaller of total physical memory and total virtual address space. False when the query
// fails; `size` is then 4 GiB.
bool GetMemorySize(UINT64& size);
// The rule of GetMemorySize on a given query outcome.
bool MemorySizeFrom(bool queried, const MEMORYSTATUSEX& status, UINT64& size);
