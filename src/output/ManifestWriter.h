// Writing a digest manifest blob (output/ManifestFormat.h). The installer builder writes the
// program's manifest with it, and tests make the blobs they install with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output/ManifestFormat.h"

// One entry the manifest lists: a file, or an empty folder of the payload.
struct CManifestItem {
    std::string path;       // stored form (AppendPathBytes)
    bool isFolder = false;  // an empty folder: no size, no digest (both ignored)
    uint64_t size = 0;      // the file's length in bytes, at most kMaxFileBytes
    uint8_t digest[NManifestFormat::kDigestSize] = {};  // SHA-512 of the file's contents
};

// Writes the blob of `items` masked with `seed` into `blob`, recording the sum of the file
// sizes and `largestDictionary` (none: not recorded). The items are sorted by path bytes first;
// equal paths keep their order, so the lookup finds the first of them. The same items and seed
// always give the same bytes. False with a reason in `error` (and `blob` empty) when a path is
// empty, longer than kMaxPathBytes or not a stored form, a size or the sum of the sizes is
// above kMaxFileBytes, or there are more than kMaxEntries items.
bool WriteManifestBlob(std::vector<CManifestItem> items,
                       const uint8_t (&seed)[NManifestFormat::kSeedSize],
                       std::optional<uint64_t> largestDictionary, std::vector<uint8_t>& blob,
                       std::string& error);

// The same, with the digests kept out of the blob: they go masked into `digestTable`, which
// belongs at file offset `digestTableOffset` (not 0) of the program file; the blob records
// that offset at kDigestTableOffsetField, where the caller may still change it, and the
// SHA-512 of `digestTable` at kTableDigestField. Also false when SHA-512 is not available.
bool WriteManifestBlobAndTable(std::vector<CManifestItem> items,
                               const uint8_t (&seed)[NManifestFormat::kSeedSize],
                               std::optional<uint64_t> largestDictionary,
                               uint64_t digestTableOffset, std::vector<uint8_t>& blob,
                               std::vector<uint8_t>& digestTable, std::string& error);
