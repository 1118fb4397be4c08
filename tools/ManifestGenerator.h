// The digest manifest an installer carries: item paths and SHA-512 digests, as the program's
// shared format code writes them (src/output/ManifestWriter.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "PayloadScanner.h"
#include "SevenZipWriter.h"
#include "output/ManifestFormat.h"
#include "output/ManifestWriter.h"

// SHA-512 of the file at path, and the number of bytes it was taken of. Returns false with a
// reason (naming shownName) in error.
bool HashFile(const std::filesystem::path& path, const std::string& shownName,
              uint8_t (&digest)[NManifestFormat::kDigestSize], uint64_t& size, std::string& error);

// The item path the program reports for an archive name: every '/' becomes '\', nothing else
// changes ("./a.txt" stays ".\a.txt"), stored in the manifest's form.
std::string ManifestPathOf(const std::u16string& archiveName);

// One entry per file of items under the name the builder's archive stores for it, with its
// size and digest as read now, and one per empty folder (EmptyFolderEntries). Returns false with
// a reason in error.
bool CollectManifest(const std::vector<CPayloadItem>& items, std::vector<CManifestItem>& entries,
                     std::string& error);

// The same from the files as the archive writer read them (`packed`, each hashed in the read
// that packed it): what the archive holds, whatever the files hold now. A file of items that
// the writer did not read is empty in the archive. Returns false with a reason in error.
bool ManifestFromPacking(const std::vector<CPayloadItem>& items,
                         const std::vector<CPackedFile>& packed,
                         std::vector<CManifestItem>& entries, std::string& error);

// One folder entry for each name of `names` marked as a folder that no other name lies below
// (below: it begins with the folder's name and '/'; a trailing '/' of a folder's name does not
// count, "." and names made of "." parts are the output folder itself and left out), in the
// manifest's form.
std::vector<CManifestItem> EmptyFolderEntries(const std::vector<std::u16string>& names,
                                              const std::vector<bool>& isFolder);

// The mask seed: from the text of --seed when one is given, else from the entries' paths and
// digests (in the manifest's order), so that the same payload always gives the same installer
// and no clock or random source takes part.
void SeedFromText(const std::string& text, uint8_t (&seed)[NManifestFormat::kSeedSize]);
void SeedFromEntries(const std::vector<CManifestItem>& entries,
                     uint8_t (&seed)[NManifestFormat::kSeedSize]);
