// Creating a folder under a name that nobody uses yet and nobody can foresee.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>

#include "platform/WideString.h"

// Gives the value of the next candidate's digits; false when it has none (the reason in the
// last error).
using CUniqueValueSource = std::function<bool(uint32_t& value)>;

// Creates a new folder named `base` followed by eight upper-case hexadecimal digits, with the
// given security attributes (null: what the parent hands down). Each candidate's digits are a
// fresh 32-bit value of the system's cryptographic generator (FillRandomBytes), so no other
// process can work out the name ahead; `source`, when given, supplies the values instead (for
// tests). A candidate that exists (file or folder, links included), or that another process
// creates first, is skipped; at most 100 are tried. True with the folder's path in `path`; false
// with `path` empty after 100 candidates, when the generator fails, or when creating fails for
// another reason (that reason in the last error).
bool MakeUniqueFolder(const CWideString& base, CWideString& path,
                      SECURITY_ATTRIBUTES* security = nullptr,
                      const CUniqueValueSource& source = CUniqueValueSource());

// The eight digits of a candidate: `value` in upper-case hexadecimal, least significant digit
// first (0x0000ABCD gives "DCBA0000").
CWideString FormatUniqueSuffix(uint32_t value);
