// The fuzz campaign proper: the seeds unchanged, then mutant after mutant, with the statistics
// the summary reports.
#pragma once

#include <vector>

#include "fuzz/HarnessOptions.h"
#include "fuzz/Mutator.h"
#include "fuzz/Road.h"
#include "fuzz/SeedSet.h"

// Mutant `number` of a run seeded with `runSeed`: its seed (the returned index), bytes, and how
// the road takes it (behind the progress window, from a ".dat" sibling); the same every time.
size_t MakeCase(const std::vector<CMutationSeed>& mutationSeeds, uint64_t runSeed, uint64_t number,
                CMutant& mutant, CRoadOptions& options);

// Runs the cases options.start, options.start + 1, ... until options.cases ran or
// options.seconds passed; with options.baseline the unchanged seeds first. Writes "baseline",
// "finding", "progress" (with the statistics so far) and a final "summary" event; keeps each
// finding's mutant in <work>harness\findings\case-N.7z. Returns 0.
int RunFuzz(const COptions& options, CRoad& road, const std::vector<CSeed>& seeds,
            const std::vector<CMutationSeed>& mutationSeeds);
