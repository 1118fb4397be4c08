// The seed archives a run mutates, each with the digest manifest of the files it holds.
#pragma once

#include <string>
#include <vector>

#include "fuzz/Mutator.h"
#include "fuzz/SeedManifest.h"

struct CSeed {
    std::string name;               // file name in the seed folder
    std::vector<std::string> tags;  // from the index: "method", "bsdtar", ...
    CSeedManifest manifest;         // what an installer of this archive lists

    bool HasTag(const std::string& tag) const;
};

// Reads `folder`\index.txt ("name<TAB>tag,tag" lines) and every seed and manifest it names.
// `mutationSeeds` gets the bytes in the same order. False with `error` set.
bool LoadSeeds(const std::wstring& folder, std::vector<CSeed>& seeds,
               std::vector<CMutationSeed>& mutationSeeds, std::string& error);

// The whole file; false when it cannot be read.
bool ReadFileBytes(const std::wstring& path, CBytes& data);
// Writes the whole file; false when it cannot be written.
bool WriteFileBytes(const std::wstring& path, const CBytes& data);
