// Faults injected through the same road: the disk filling up, a read error in the archive, a
// file held by another process during the clean-up, and Cancel at a random point of each
// method's folder. Each must end in its documented message and exit code with nothing left.
#pragma once

#include <cstdint>
#include <vector>

#include "fuzz/Road.h"
#include "fuzz/SeedSet.h"

// Runs the fault table over the seeds tagged "method" (the lock case over a few of them),
// writing a "fault" event per case. Returns the number of cases that did not end as expected.
int RunFaultTable(CRoad& road, const std::vector<CSeed>& seeds,
                  const std::vector<CMutationSeed>& mutationSeeds, uint64_t runSeed,
                  const CRoadOptions& base);
