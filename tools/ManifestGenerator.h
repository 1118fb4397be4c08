// The digest manifest linked into an installer: item paths and SHA-512 digests, masked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// One file the installer may extract.
struct CManifestEntry {
  std::string m_ItemPath;  // one byte per UTF-16 unit of the path the installer reports:
                           // relative path, '\' between parts
  uint8_t m_Digest[64];    // SHA-512 of the file's contents
};

// Lists every file below root (folders have no entry) in path order with its digest. The
// installer compares each UTF-16 unit of an item path with one manifest byte, so a name with a
// character above U+00FF cannot be listed: that is refused, naming the file. Returns false
// with a reason in error.
bool CollectManifest(const std::filesystem::path& root, std::vector<CManifestEntry>& entries,
                     std::string& error);

// Writes the C++ source that defines the symbols of src/output/ManifestData.h for entries.
// Each value is stored as two arrays whose exclusive-or gives it; the mask comes fresh from the
// system's cryptographic random generator on every call. Arrays are never empty (an empty
// manifest gets single zero bytes). Returns false with a reason in error.
bool WriteManifestSource(const std::vector<CManifestEntry>& entries,
                         const std::filesystem::path& path, std::string& error);
