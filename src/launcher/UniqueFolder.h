// Creating a folder under a name that nobody uses yet.
#pragma once

#include <cstdint>

#include "platform/WideString.h"

// Creates a new folder named `base` followed by eight upper-case hexadecimal digits. The first
// candidate comes from the process id, the thread id and the tick count; each later one adds
// the tick count plus 2. A candidate that exists (file or folder), or that another process
// creates first, is skipped; at most 100 are tried. True with the folder's path in `path`;
// false with `path` empty after 100 candidates or when creating fails for another reason (that
// reason in the last error).
bool MakeUniqueFolder(const CWideString& base, CWideString& path);

// The eight digits of a candidate: `seed` in upper-case hexadecimal, least significant digit
// first (0x0000ABCD gives "DCBA0000").
CWideString FormatUniqueSuffix(uint32_t seed);
