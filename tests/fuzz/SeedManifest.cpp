#include "fuzz/SeedManifest.h"

#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>

// The program reads its manifest from these tables, which a built installer carries as
// constant data. The harness defines them itself, writable, so that each seed can bring its
// own; they are declared here rather than through output/ManifestData.h because the product's
// declaration makes them constant.
namespace NManifestData {

constexpr int32_t kMaxEntries = 4096;
constexpr size_t kMaxPathBytes = 1 << 20;

int32_t kEntryCount = 0;
int32_t kPathLengths[kMaxEntries];
uint8_t kPathBytesA[kMaxPathBytes];
uint8_t kPathBytesB[kMaxPathBytes];
uint8_t kDigestBytesA[kMaxEntries * 64];
uint8_t kDigestBytesB[kMaxEntries * 64];

}  // namespace NManifestData

namespace {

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
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                             static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                          length);
    return wide;
}

}  // namespace

bool ReadManifestFile(const std::wstring& path, std::vector<CManifestEntry>& entries,
                      std::string& error)
{
    entries.clear();
    std::ifstream file(path.c_str(), std::ios::binary);
    if (!file) {
        error = "cannot read the manifest";
        return false;
    }
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line.size() < 130 || line[128] != '\t') {
            error = "malformed manifest line: " + line;
            return false;
        }
        CManifestEntry entry;
        for (size_t i = 0; i < 64; i++) {
            const int high = HexValue(line[2 * i]);
            const int low = HexValue(line[2 * i + 1]);
            if (high < 0 || low < 0) {
                error = "malformed digest: " + line;
                return false;
            }
            entry.digest[i] = static_cast<uint8_t>(high * 16 + low);
        }
        entry.path = FromUtf8(line.substr(129));
        entries.push_back(entry);
    }
    return true;
}

bool InstallSeedManifest(const std::vector<CManifestEntry>& entries)
{
    using namespace NManifestData;
    if (entries.size() > static_cast<size_t>(kMaxEntries))
        return false;
    size_t offset = 0;
    for (const CManifestEntry& entry : entries) {
        // The table holds one byte per path unit; wider units cannot be listed this way.
        for (wchar_t unit : entry.path) {
            if (unit > 0xFF || offset >= kMaxPathBytes)
                return false;
            kPathBytesA[offset] = 0;
            kPathBytesB[offset] = static_cast<uint8_t>(unit);
            offset++;
        }
    }
    for (size_t i = 0; i < entries.size(); i++) {
        kPathLengths[i] = static_cast<int32_t>(entries[i].path.size());
        std::memset(kDigestBytesA + i * 64, 0, 64);
        std::memcpy(kDigestBytesB + i * 64, entries[i].digest, 64);
    }
    kEntryCount = static_cast<int32_t>(entries.size());
    return true;
}
