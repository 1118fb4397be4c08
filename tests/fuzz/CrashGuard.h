// Turning what would end the harness silently into findings: crashes, std::terminate, abort, and
// cases that run too long (a watchdog thread).
#pragma once

#include <windows.h>

#include <cstdint>

namespace NCrashGuard {

// Installs the handlers and starts the watchdog. A crash, terminate or abort writes a "crash"
// event for the current case and ends the process with exit code 3.
void Install();

// The case now running (its number; -1 for none) and a short static label for it.
void SetCase(int64_t caseNumber, const char* label);

// How the current case takes the road (behind the progress window, archive in the .dat
// sibling), written with a crash so that the case can be replayed the same way.
void SetRoad(bool window, bool dat);

// Watches the current case from now: after `slowMs` a "slow" event with the stacks of the
// program's threads is written once; after `hangMs` a "hang" event, and the process ends with
// exit code 4.
void Arm(DWORD slowMs, DWORD hangMs);
// Stops watching; returns the milliseconds since Arm.
double Disarm();

}  // namespace NCrashGuard
