// The digest manifest that goes with a seed archive, and putting it in force for the extraction
// code the way an installer built for that archive would have it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CManifestEntry {
    std::wstring path;   // as the manifest lists it: relative, '\' separated
    uint8_t digest[64];  // SHA-512 of the file's contents
    uint64_t size = 0;   // the file's length
};

// Reads "<128 hex digits> <TAB> <decimal size> <TAB> <UTF-8 path>" lines (the form scripts/fuzz
// writes). False with
// `error` set when a line is malformed or the file cannot be read.
bool ReadManifestFile(const std::wstring& path, std::vector<CManifestEntry>& entries,
                      std::string& error);

// What an installer of a seed archive would carry, and what the harness checks against.
struct CSeedManifest {
    std::vector<CManifestEntry> entries;  // the files, for checking a successful case
    std::vector<uint8_t> blob;            // the builder's own blob; empty: made from `entries`
};

// Makes the seed's manifest the one the verifying writer checks against, replacing the one in
// force: the builder's blob when there is one, else `entries` written the way the builder
// writes them; installed the way the program reads its own. False when the program refuses it.
bool InstallSeedManifest(const CSeedManifest& manifest);
