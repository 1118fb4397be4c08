// Bringing a finding's archive as close to its seed as the finding allows.
#pragma once

#include <vector>

#include "fuzz/HarnessOptions.h"
#include "fuzz/Road.h"
#include "fuzz/SeedSet.h"

// Reads options.file (a mutant of the seed options.seedName showing a finding of options.kind)
// and writes to options.out the smallest change of it found that still shows the finding: a
// stub in front dropped, differing bytes set back to the seed's in ever smaller groups, the
// tail cut. Kinds that end the process (crash, hang) are tried in a child harness. Writes a
// "minimized" event. Returns 0, or 2 when the seed or the file is missing.
int RunMinimize(const COptions& options, CRoad& road, const std::vector<CSeed>& seeds,
                const std::vector<CMutationSeed>& mutationSeeds);
