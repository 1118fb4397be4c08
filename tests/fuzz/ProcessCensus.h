// What the whole process holds, counted by the system rather than by the harness's hooks: a
// check on the hooks over a whole run.
#pragma once

#include <cstdint>

// Bytes of private memory committed in the process (a walk over its address space).
uint64_t CommittedPrivateBytes();

// Threads of the process as the system lists them; -1 when the list cannot be had.
int SystemThreadCount();

// Open handles of the process, found by asking the system about every handle value up to
// 65536 (slow: for the start and the end of a run).
int OpenHandleCount();
