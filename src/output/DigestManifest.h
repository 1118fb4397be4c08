// Lookup in the digest manifest linked into the program (output/ManifestData.h).
#pragma once

#include "platform/WideStringVector.h"

// The 64-byte SHA-512 digest listed for `itemPath`, or an empty array when the path is not
// listed. Entries are searched in table order and the first equal one wins. Paths compare
// exactly: each UTF-16 unit must equal the listed byte (0..255) at its position and the lengths
// must agree; no case folding, no separator or other normalisation. Unmasks one entry at a time
// and never holds the unmasked table. Safe on any thread (reads constant data only).
CByteVector FindExpectedDigest(const wchar_t* itemPath);
