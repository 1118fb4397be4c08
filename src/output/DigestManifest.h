// The digest manifest the program checks its files against: the blob the installer builder wrote
// into the program file's own section (output/ManifestFormat.h), or one installed at run time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/WideStringVector.h"

// The 64-byte SHA-512 digest listed for `itemPath`, or an empty array when the path is not
// listed. When a path is listed more than once the first entry wins. Paths compare exactly:
// the whole UTF-16 text, unit for unit (unpaired surrogates included); no case folding, no
// separator or other normalisation. Unmasks one entry at a time and never holds the unmasked
// table. The first lookup reads the program's own manifest section unless a manifest was
// installed (and, when the section keeps its digests after the installer's archive, reads them
// from the program's own file); a program without a manifest, or with a malformed one, lists
// nothing.
CByteVector FindExpectedDigest(const wchar_t* itemPath);

// Makes a copy of the blob of `size` bytes the manifest of every later lookup. The blob is
// checked whole first; a malformed one, and one whose digests lie outside it, returns false and
// leaves the current manifest in place.
// For test programs and fault harnesses; call it while no lookup runs on another thread.
bool InstallDigestManifest(const uint8_t* blob, size_t size);
