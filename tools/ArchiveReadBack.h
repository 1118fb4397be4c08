// A given 7z archive read back with libarchive, a well-kept reader independent of ours, so that
// the manifest the builder writes for it lists what the archive really holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "output/ManifestFormat.h"

// One entry of the archive as stored.
struct CArchiveEntry {
    std::string m_name;      // UTF-8 as the archive stores it ("./a.txt" stays so)
    std::u16string m_units;  // the same in UTF-16, the name the installer program reads
    bool m_isDirectory = false;
    uint64_t m_size = 0;                                  // bytes read back; 0 for folders
    uint8_t m_digest[NManifestFormat::kDigestSize] = {};  // SHA-512 of the data; files only
};

// Reads every entry of the 7z archive at path in archive order, decoding and hashing each
// file's data. Refused (false, reason in error): a file libarchive cannot open or read as 7z,
// an entry that is neither file nor folder, a name that is not valid UTF-8.
bool ReadArchiveEntries(const std::filesystem::path& path, std::vector<CArchiveEntry>& entries,
                        std::string& error);

// The same for an archive that starts at offset of the file at path (an installer's own).
bool ReadArchiveEntriesAt(const std::filesystem::path& path, uint64_t offset,
                          std::vector<CArchiveEntry>& entries, std::string& error);
