// What the harness watches and steers in its own process through redirected imports: memory
// (C heap and VirtualAlloc), handles and threads the extraction code makes, message boxes, and
// the injected faults (disk full, a read error, a cancel from the progress window).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace NProcessHooks {

// Redirects the imports. False with the name of the first import that could not be redirected.
// Call once, first thing in main, while the program has one thread.
bool Install(std::string& missing);

// Starts a case: memory peaks are measured from here, allocations that would take the memory
// in use more than `memoryBound` bytes above this point are refused (and noted), and handles
// made from here on are remembered until they are closed.
void BeginCase(uint64_t memoryBound);
// Ends it: handles made after this are not remembered.
void EndCase();

// How a case used the process, read after EndCase.
struct CCaseUse {
    int64_t peakBytes = 0;                 // highest memory in use above the case's start
    int64_t endBytes = 0;                  // memory in use above the case's start, now
    bool refused = false;                  // an allocation was refused for the bound
    uint64_t refusedSize = 0;              // the first refused request
    std::string refusedStack;              // where it was made
    std::vector<std::string> openHandles;  // made during the case and still open: kind and path
    int threadsStarted = 0;                // threads the case started
};
CCaseUse CaseUse();

// Memory in use through the hooked allocators (bytes), now.
int64_t MemoryInUse();
// Threads started with _beginthreadex that have not returned yet.
int LiveThreads();
// Their thread ids (for stack dumps of a case that does not end).
std::vector<DWORD> LiveThreadIds();
// Drops the remembered handles made during past cases (after a leak has been reported).
void ForgetCaseHandles();

// Faults for the next case; each fires once. Paths compare without case.
// Writes to files below `folder` fail with ERROR_DISK_FULL once `afterBytes` bytes went there.
void ArmDiskFull(const std::wstring& folder, uint64_t afterBytes);
// A read of `archivePath` covering byte `atByte` fails with ERROR_READ_FAULT.
void ArmReadError(const std::wstring& archivePath, uint64_t atByte);
// Once `afterBytes` bytes were written below `folder`, the progress window of the thread
// `windowThread` gets a click on Cancel and the question it asks is answered Yes; the writing
// thread waits for the answer.
void ArmCancel(const std::wstring& folder, uint64_t afterBytes, DWORD windowThread);
void Disarm();
// The armed fault has fired.
bool FaultFired();

// Every message box shown since the last call, as "caption|text"; each was answered (Yes to a
// question, OK otherwise) without showing anything.
std::vector<std::wstring> TakeMessageBoxes();

}  // namespace NProcessHooks
