// Writing a digest manifest blob (output/ManifestFormat.h). The installer builder writes the
// program's manifest with it, and tests make the blobs they install with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output/ManifestFormat.h"

// One file the manifest lists.
struct CManifestItem {
    std::string path;                              // stored form (AppendPathBytes)
    uint8_t digest[NManifestFormat::kDigestSize];  // SHA-512 of the file's contents
};

// Writes the blob of `items` masked with `seed` into `blob`. The items are sorted by path bytes
// first; equal paths keep their order, so the lookup finds the first of them. The same items
// and seed always give the same bytes. False with a reason in `error` (and `blob` empty) when a
// path is empty, longer than kMaxPathBytes or not a stored form, or there are more than
// kMaxEntries items.
bool WriteManifestBlob(std::vector<CManifestItem> items,
                       const uint8_t (&seed)[NManifestFormat::kSeedSize],
                       std::vector<uint8_t>& blob, std::string& error);

// The same, with the digests kept out of the blob: they go masked into `digestTable`, which
// belongs at file offset `digestTableOffset` (not 0) of the program file; the blob records
// that offset at kDigestTableOffsetField, where the caller may still change it.
bool WriteManifestBlobAndTable(std::vector<CManifestItem> items,
                               const uint8_t (&seed)[NManifestFormat::kSeedSize],
                               uint64_t digestTableOffset, std::vector<uint8_t>& blob,
                               std::vector<uint8_t>& digestTable, std::string& error);
