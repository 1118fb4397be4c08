// The digest manifest an installer carries: item paths and SHA-512 digests, as the program's
// shared format code writes them (src/output/ManifestWriter.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "PayloadScanner.h"
#include "output/ManifestFormat.h"
#include "output/ManifestWriter.h"

// SHA-512 of the file at path. Returns false with a reason (naming shownName) in error.
bool HashFile(const std::filesystem::path& path, const std::string& shownName,
              uint8_t (&digest)[NManifestFormat::kDigestSize], std::string& error);

// The item path the program reports for an archive name: every '/' becomes '\', nothing else
// changes ("./a.txt" stays ".\a.txt"), stored in the manifest's form.
std::string ManifestPathOf(const std::u16string& archiveName);

// One entry per file of items (folders have none) under the name the builder's archive stores
// for it, with its digest. Returns false with a reason in error.
bool CollectManifest(const std::vector<CPayloadItem>& items, std::vector<CManifestItem>& entries,
                     std::string& error);

// The mask seed: from the text of --seed when one is given, else from the entries' paths and
// digests (in the manifest's order), so that the same payload always gives the same installer
// and no clock or random source takes part.
void SeedFromText(const std::string& text, uint8_t (&seed)[NManifestFormat::kSeedSize]);
void SeedFromEntries(const std::vector<CManifestItem>& entries,
                     uint8_t (&seed)[NManifestFormat::kSeedSize]);
