// The mutation engine: turns a seed archive into a mutant, with structure where it helps (header
// fields rewritten with meaning, checksums made right so that the mutant reaches the decoders).
#pragma once

#include <string>
#include <vector>

#include "fuzz/ArchiveImage.h"
#include "fuzz/Random.h"

// A seed as the mutation engine sees it.
struct CMutationSeed {
    CBytes bytes;
    CArchiveImage image;  // LoadArchiveImage of `bytes` (may have found little)
};

// One mutant and what was done to make it.
struct CMutant {
    CBytes bytes;
    std::string description;  // the steps, e.g. "flip packed@123; fix"
};

// Applies one to three mutation steps to `seeds[seedIndex]`, chosen by `random`; other seeds may
// give bytes for splices. The same generator state always gives the same mutant.
CMutant Mutate(const std::vector<CMutationSeed>& seeds, size_t seedIndex, CRandom& random);

// The names of the mutation steps, for the summary.
const std::vector<std::string>& MutationStepNames();
