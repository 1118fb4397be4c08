// The digest manifest that goes with a seed archive, and putting it in force for the extraction
// code the way an installer built for that archive would have it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CManifestEntry {
    std::wstring path;     // as the manifest lists it: relative, '\' separated
    uint8_t digest[64];    // SHA-512 of the file's contents
};

// Reads "<128 hex digits> <TAB> <UTF-8 path>" lines (the form scripts/fuzz writes). False with
// `error` set when a line is malformed or the file cannot be read.
bool ReadManifestFile(const std::wstring& path, std::vector<CManifestEntry>& entries,
                      std::string& error);

// Makes `entries` the manifest that the verifying writer checks against, replacing the one in
// force. False when the manifest cannot hold them.
bool InstallSeedManifest(const std::vector<CManifestEntry>& entries);
