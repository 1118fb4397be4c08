/*
 * Counts what the process holds by asking the system directly rather than trusting the hooks.
 * Committed private memory comes from a VirtualQuery walk over the address space, the thread count
 * from the system's process list found through ntdll, and open handles from probing handle values
 * one by one. The three functions share no state and can be called in any order.
 */
#include "fuzz/ProcessCensus.h"

#include <windows.h>

#include <vector>

uint64_t CommittedPrivateBytes()
{
    uint64_t total = 0;
    MEMORY_BASIC_INFORMATION information{};
    const char* address = nullptr;
    // Starts at address null and steps region by region; VirtualQuery returns 0 once the address
    // passes the top of the user address space, which ends the walk.
    while (::VirtualQuery(address, &information, sizeof(information)) != 0) {
        if (information.State == MEM_COMMIT && information.Type == MEM_PRIVATE)
            total += information.RegionSize;
        const char* next = static_cast<const char*>(information.BaseAddress) +
                           information.RegionSize;
        // Stops if base plus size wrapped around or failed to advance, so the loop cannot run
        // forever.
        if (next <= address)
            break;
        address = next;
    }
    return total;
}

int SystemThreadCount()
{
    // SystemProcessInformation (5): records of NextEntryOffset, NumberOfThreads, ...,
    // UniqueProcessId at offset 0x50 on x64.
    using QueryFunction = LONG(WINAPI*)(int, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<QueryFunction>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr)
        return -1;
    std::vector<uint8_t> buffer(1 << 20);
    ULONG length = 0;
    // A fixed buffer of 1 << 20 bytes; any nonzero status from the query gives -1.
    if (query(5, buffer.data(), static_cast<ULONG>(buffer.size()), &length) != 0)
        return -1;
    const DWORD self = ::GetCurrentProcessId();
    size_t offset = 0;
    for (;;) {
        const uint8_t* record = buffer.data() + offset;
        const ULONG next = *reinterpret_cast<const ULONG*>(record);
        const ULONG threads = *reinterpret_cast<const ULONG*>(record + 4);
        const auto process = *reinterpret_cast<const ULONG_PTR*>(record + 0x50);
        if (static_cast<DWORD>(process) == self)
            return static_cast<int>(threads);
        // The last record has a next offset of 0; an offset that would land outside the buffer
        // also gives -1 instead of reading past it.
        if (next == 0 || offset + next >= buffer.size())
            return -1;
        offset += next;
    }
}

int OpenHandleCount()
{
    // The process handle count is not kept by every system the harness runs on; asking about
    // each handle value is.
    int count = 0;
    // Handle values are multiples of 4, so only those are probed.
    for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags))
            count++;
    }
    return count;
}
