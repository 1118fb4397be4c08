/*
 * Loads the seed set and offers whole-file read and write helpers. LoadSeeds goes through
 * index.txt line by line, and for each name reads the archive bytes, its ".manifest", an optional
 * ".blob", and the parsed archive image. `seeds` and `mutationSeeds` grow together, so one index
 * refers to the same seed in both.
 */
#include "fuzz/SeedSet.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "fuzz/EventLog.h"

namespace {

std::wstring Wide(const std::string& text)
{
    // Each byte is widened on its own, so only ASCII names convert correctly.
    return std::wstring(text.begin(), text.end());
}

}  // namespace

bool CSeed::HasTag(const std::string& tag) const
{
    for (const std::string& one : tags) {
        if (one == tag)
            return true;
    }
    return false;
}

bool ReadFileBytes(const std::wstring& path, CBytes& data)
{
    std::ifstream file(path.c_str(), std::ios::binary);
    if (!file)
        return false;
    // The stream is read to its end through istreambuf iterators; an empty file gives empty data
    // and true.
    data.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

bool WriteFileBytes(const std::wstring& path, const CBytes& data)
{
    std::ofstream file(path.c_str(), std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    file.write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(file);
}

bool LoadSeeds(const std::wstring& folder, std::vector<CSeed>& seeds,
               std::vector<CMutationSeed>& mutationSeeds, std::string& error)
{
    std::ifstream index((folder + L"index.txt").c_str());
    if (!index) {
        error = "no index.txt in the seed folder";
        return false;
    }
    std::string line;
    while (std::getline(index, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Lines starting with '#' are comments.
        if (line.empty() || line[0] == '#')
            continue;
        CSeed seed;
        const size_t tab = line.find('\t');
        // A line without a tab is a name with no tags; ",," gives an empty tag.
        seed.name = line.substr(0, tab);
        if (tab != std::string::npos) {
            std::stringstream tags(line.substr(tab + 1));
            std::string tag;
            while (std::getline(tags, tag, ','))
                seed.tags.push_back(tag);
        }
        CMutationSeed mutationSeed;
        if (!ReadFileBytes(folder + Wide(seed.name), mutationSeed.bytes)) {
            error = "cannot read seed " + seed.name;
            return false;
        }
        if (!ReadManifestFile(folder + Wide(seed.name) + L".manifest", seed.manifest.entries,
                              error)) {
            error = seed.name + ": " + error;
            return false;
        }
        // The builder's own blob, when the seed folder has one for this seed.
        ReadFileBytes(folder + Wide(seed.name) + L".blob", seed.manifest.blob);
        LoadArchiveImage(mutationSeed.bytes, mutationSeed.image);
        seeds.push_back(std::move(seed));
        mutationSeeds.push_back(std::move(mutationSeed));
    }
    // An index with only comments or blank lines is an error.
    if (seeds.empty()) {
        error = "the seed index lists no seed";
        return false;
    }
    return true;
}
