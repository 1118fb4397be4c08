/*
 * Parses the text manifests that go with seed archives and puts a seed's manifest in force for the
 * verifying writer. ReadManifestFile turns each fixed-layout line into a digest, a size and a wide
 * path. InstallSeedManifest installs the builder's blob unchanged when the seed has one; otherwise
 * it rebuilds a blob from the entries with WriteManifestBlob and a fixed mask and installs that.
 */
#include "fuzz/SeedManifest.h"

#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "output/DigestManifest.h"
#include "output/ManifestWriter.h"

namespace {

// Returns -1 for anything that is not a hex digit, which the digest loop treats as malformed.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::wstring FromUtf8(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    // With flags 0, invalid UTF-8 is replaced rather than rejected; a failed conversion returns 0
    // and gives an empty path.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                             nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

}  // namespace

bool ReadManifestFile(const std::wstring& path, std::vector<CManifestEntry>& entries,
                      std::string& error)
{
    // On an error `entries` keeps the lines read so far.
    entries.clear();
    std::ifstream file(path.c_str(), std::ios::binary);
    if (!file) {
        error = "cannot read the manifest";
        return false;
    }
    std::string line;
    while (std::getline(file, line)) {
        // A trailing CR is removed so CRLF files parse the same as LF files; blank lines are
        // skipped.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        // 128 hex digits, a tab at index 128, and at least one more character make 130.
        if (line.size() < 130 || line[128] != '\t') {
            error = "malformed manifest line: " + line;
            return false;
        }
        CManifestEntry entry;
        // Two hex digits make each of the 64 digest bytes, high digit first.
        for (size_t i = 0; i < 64; i++) {
            const int high = HexValue(line[2 * i]);
            const int low = HexValue(line[2 * i + 1]);
            if (high < 0 || low < 0) {
                error = "malformed digest: " + line;
                return false;
            }
            entry.digest[i] = static_cast<uint8_t>(high * 16 + low);
        }
        size_t at = 129;
        entry.size = 0;
        for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; at++)
            entry.size = entry.size * 10 + static_cast<uint64_t>(line[at] - '0');
        // At least one digit, then a tab, and at most 18 digits, so an accepted size stays below
        // 10^18 and fits in uint64_t; the path after the tab may be empty.
        if (at == 129 || at >= line.size() || line[at] != '\t' || at - 129 > 18) {
            error = "malformed size: " + line;
            return false;
        }
        entry.path = FromUtf8(line.substr(at + 1));
        entries.push_back(entry);
    }
    return true;
}

bool InstallSeedManifest(const CSeedManifest& manifest)
{
    if (!manifest.blob.empty())
        return InstallDigestManifest(manifest.blob.data(), manifest.blob.size());
    std::vector<CManifestItem> items;
    for (const CManifestEntry& entry : manifest.entries) {
        CManifestItem item;
        NManifestFormat::AppendPathBytes(entry.path.data(), entry.path.size(), item.path);
        std::memcpy(item.digest, entry.digest, sizeof(item.digest));
        item.size = entry.size;
        items.push_back(item);
    }
    // Any fixed mask will do: the harness never keeps the blob.
    static const uint8_t kSeed[NManifestFormat::kSeedSize] = {'f', 'u', 'z', 'z'};
    std::vector<uint8_t> blob;
    std::string error;
    return WriteManifestBlob(items, kSeed, /*largestDictionary=*/std::nullopt, blob, error) &&
           InstallDigestManifest(blob.data(), blob.size());
}
