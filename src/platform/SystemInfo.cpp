/*
 * Works out the processor count and the usable memory size. Each public query is split into a call
 * to Windows and a pure rule (CountProcessors, MemorySizeFrom) that takes the call's outcome as
 * input.
 */
#include "platform/SystemInfo.h"

UINT32 CountProcessors(bool maskKnown, UINT64 processMask, UINT32 systemProcessors)
{
    if (!maskKnown || processMask == 0)
        return systemProcessors;
    UINT32 count = 0;
    // Each step clears the lowest set bit, so the loop runs once per allowed processor: mask
    // 0b1011 goes to 0b1010, then 0b1000, then 0, giving 3.
    for (; processMask != 0; processMask &= processMask - 1)
        count++;
    return count;
}

UINT32 GetProcessorCount()
{
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    const bool maskKnown = ::GetProcessAffinityMask(::GetCurrentProcess(), &processMask,
                                                    &systemMask) != FALSE;
    if (maskKnown && processMask != 0)
        return CountProcessors(true, processMask, 0);
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return CountProcessors(false, 0, info.dwNumberOfProcessors);
}

bool MemorySizeFrom(bool queried, const MEMORYSTATUSEX& status, UINT64& size)
{
    // The fallback of 4 GiB is stored before the check, so a failed query still leaves a usable
    // size.
    size = 0x100000000ull;
    if (!queried)
        return false;
    // The smaller of the two limits applies. Example: 16 GiB physical and 2 GiB virtual give 2
    // GiB.
    size = status.ullTotalPhys < status.ullTotalVirtual ? status.ullTotalPhys
                                                        : status.ullTotalVirtual;
    return true;
}

// The query's record length is fixed at 64 bytes.
static_assert(sizeof(MEMORYSTATUSEX) == 64, "MEMORYSTATUSEX layout");

bool GetMemorySize(UINT64& size)
{
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof(status);
    const bool queried = ::GlobalMemoryStatusEx(&status) != FALSE;
    return MemorySizeFrom(queried, status, size);
}
