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
// installed (and, when the section keeps its digests after the installer's archive, reads that
// table whole through the program file given to UseProgramFileForDigests and checks it against
// the SHA-512 the section records); a program without a manifest, with a malformed one, with
// digests after the archive and no program file given, or with a digest table that is not the
// one its section was written with, lists nothing.
CByteVector FindExpectedDigest(const wchar_t* itemPath);

// The lookups below read the same manifest under the same rules; paths are given in the listed
// form (ManifestPathOf of output/ItemPath.h: '\' between the parts).

// The number of entries, duplicates included; entry indices run from 0 to one below it.
uint32_t ManifestEntryCount();

// Looks the file `itemPath` up: true with the index of the entry a lookup finds (the first one
// when the path is listed more than once), its 64-byte digest in `digest` (replacing what it
// held) and its size in `size`; false, all left as they were, when the path is not listed, is
// listed as an empty folder, or its digest cannot be read.
bool FindManifestEntry(const wchar_t* itemPath, uint32_t& entryIndex, CByteVector& digest,
                       uint64_t& size);
// The same without the size.
bool FindManifestEntry(const wchar_t* itemPath, uint32_t& entryIndex, CByteVector& digest);

// True when the entry a lookup of `itemPath` finds is an empty folder of the payload. One
// binary search and the walk of one block.
bool IsListedEmptyFolder(const wchar_t* itemPath);

// True when some entry, file or empty folder, lies below the folder `folderPath`: its path
// begins with `folderPath` followed by '\' (the separator of the listed paths; `folderPath`
// is compared as it is, so give it without a trailing separator). An empty `folderPath` asks
// for paths that begin with '\', which no listed path does. One binary search and the walk of
// one block, however many entries there are.
bool HasListedEntryBelow(const wchar_t* folderPath);

// True when entry `entryIndex` (< ManifestEntryCount()) is a file; false for an empty folder
// and for an index out of range.
bool IsListedFile(uint32_t entryIndex);

// The sum of the listed files' sizes; 0 when the manifest lists nothing.
uint64_t ManifestFileBytes();

// The largest dictionary any coder of the installer's archive needs, as the builder recorded
// it (0 for an archive without dictionaries): true with it in `bytes`. False, `bytes` unchanged,
// when the manifest records none (one installed without the figure: the caller keeps a rule of its
// own). A program whose manifest is missing or malformed lists nothing and cannot deliver a file:
// true with 0, so that nothing beyond the fixed needs is spent on its archive.
bool ManifestLargestDictionary(uint64_t& bytes);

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
