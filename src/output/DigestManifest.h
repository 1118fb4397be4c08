// The digest manifest the program checks its files against: the blob the installer builder wrote
// into the program file's own section (output/ManifestFormat.h), or one installed at run time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/FileHandle.h"
#include "platform/WideStringVector.h"

// The 64-byte SHA-512 digest listed for `itemPath`, or an empty array when the path is not
// listed. When a path is listed more than once the first entry wins. Paths compare exactly:
// the whole UTF-16 text, unit for unit (unpaired surrogates included); no case folding, no
// separator or other normalisation. Unmasks one entry at a time and never holds the unmasked
// table. The first lookup reads the program's own manifest section unless a manifest was
// installed (and, when the section keeps its digests after the installer's archive, reads them
// through the program file given to UseProgramFileForDigests); a program without a manifest, or
// with a malformed one, or with digests after the archive and no program file given, lists
// nothing.
CByteVector FindExpectedDigest(const wchar_t* itemPath);

// The lookups below read the same manifest under the same rules.

// The number of entries, duplicates included; entry indices run from 0 to one below it.
uint32_t ManifestEntryCount();

// Looks `itemPath` up: true with the index of the entry a lookup finds (the first one when the
// path is listed more than once) and its 64-byte digest in `digest` (replacing what it held);
// false, both left as they were, when the path is not listed or its digest cannot be read.
bool FindManifestEntry(const wchar_t* itemPath, uint32_t& entryIndex, CByteVector& digest);

// True when entry `entryIndex` is the one a lookup of its path finds; false for a later entry
// of a path listed more than once (it can never be found) and for an index out of range.
bool IsFirstEntryForItsPath(uint32_t entryIndex);

// The program's own file, open for the whole run (borrowed: it must stay open while lookups
// run): a digest table kept after the installer's archive is read through this handle, with
// positional reads, and never by the program's path. Call it before the first lookup.
void UseProgramFileForDigests(const CFileHandle* file);

// Makes a copy of the blob of `size` bytes the manifest of every later lookup. The blob is
// checked whole first; a malformed one, and one whose digests lie outside it, returns false and
// leaves the current manifest in place.
// For test programs and fault harnesses; call it while no lookup runs on another thread.
bool InstallDigestManifest(const uint8_t* blob, size_t size);
