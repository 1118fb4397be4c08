// Lookup in the digest manifest linked into the program (output/ManifestData.h).
#pragma once

#include <cstdint>

#include "platform/WideStringVector.h"

// Paths compare exactly in every lookup: each UTF-16 unit must equal the listed byte (0..255) at
// its position and the lengths must agree; no case folding, no separator or other
// normalisation. Entries are searched in table order and the first equal one wins. Every lookup
// unmasks one entry at a time and never holds the unmasked table. Safe on any thread (reads
// constant data only).

// The number of entries, duplicates included; entry indices run from 0 to one below it.
uint32_t ManifestEntryCount();

// Looks `itemPath` up: true with the index of the first equal entry and its 64-byte SHA-512
// digest in `digest` (replacing what it held); false, both left as they were, when the path is
// not listed.
bool FindManifestEntry(const wchar_t* itemPath, uint32_t& entryIndex, CByteVector& digest);

// True when no entry before `entryIndex` lists the same path, so that a lookup can find this
// entry; false for a later duplicate (it can never be found) and for an index out of range.
bool IsFirstEntryForItsPath(uint32_t entryIndex);

// The 64-byte digest listed for `itemPath`, or an empty array when the path is not listed.
CByteVector FindExpectedDigest(const wchar_t* itemPath);
