/*
 * Produces the manifest entries and the mask seed. File entries come either from hashing the
 * payload files now (CollectManifest) or from the digests the archive writer recorded
 * (ManifestFromPacking), in the order of items, followed by one entry per empty folder. All
 * SHA-512 work goes through CSha512, whose Start must come before Update and Finish. Seeds hash a
 * fixed label and its terminating NUL, then the text or the sorted entries, and keep the first
 * kSeedSize digest bytes.
 */
#include "ManifestGenerator.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>

namespace {

struct CDigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The one place that talks to OpenSSL's digest interface.
class CSha512 {
public:
    // Allocates a fresh context on each call and releases any earlier one, so the same object can
    // hash again after another Start.
    bool Start(std::string& error)
    {
        m_context.reset(EVP_MD_CTX_new());
        if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha512(), nullptr) != 1) {
            error = "OpenSSL: SHA-512 is not available";
            return false;
        }
        return true;
    }
    bool Update(const void* data, size_t size, std::string& error)
    {
        if (EVP_DigestUpdate(m_context.get(), data, size) != 1) {
            error = "OpenSSL: SHA-512 update failed";
            return false;
        }
        return true;
    }
    bool Finish(uint8_t (&digest)[64], std::string& error)
    {
        unsigned int length = 0;
        // A reported length other than 64 also counts as failure.
        if (EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1 || length != 64) {
            error = "OpenSSL: SHA-512 did not finish";
            return false;
        }
        return true;
    }

private:
    std::unique_ptr<EVP_MD_CTX, CDigestContextDeleter> m_context;
};

void SeedFromBytes(const std::string& label, const std::vector<uint8_t>& bytes,
                   uint8_t (&seed)[NManifestFormat::kSeedSize])
{
    // label.size() + 1 also hashes the NUL that std::string keeps after the label, so the label's
    // end is fixed and cannot run into the bytes that follow.
    CSha512 sha;
    std::string error;
    uint8_t digest[64] = {};
    // SHA-512 of a few bytes in memory fails only when OpenSSL itself is broken; the builder
    // checked that when it hashed the payload.
    if (sha.Start(error) && sha.Update(label.data(), label.size() + 1, error) &&
        sha.Update(bytes.data(), bytes.size(), error)) {
        sha.Finish(digest, error);
    }
    std::memcpy(seed, digest, NManifestFormat::kSeedSize);
}

}  // namespace

bool HashFile(const std::filesystem::path& path, const std::string& shownName,
              uint8_t (&digest)[NManifestFormat::kDigestSize], uint64_t& size, std::string& error)
{
    size = 0;
    CSha512 sha;
    if (!sha.Start(error))
        return false;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + shownName;
        return false;
    }
    std::vector<char> buffer(1 << 20);
    // The last read is short and sets eof, but gcount still counts its bytes, so they are hashed
    // before the loop ends. A 2.5 MiB file takes reads of 1, 1 and 0.5 MiB; an empty file hashes
    // zero bytes.
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (file.bad()) {
            error = "cannot read " + shownName;
            return false;
        }
        if (!sha.Update(buffer.data(), static_cast<size_t>(file.gcount()), error))
            return false;
        size += static_cast<uint64_t>(file.gcount());
    }
    return sha.Finish(digest, error);
}

std::string ManifestPathOf(const std::u16string& archiveName)
{
    std::u16string units = archiveName;
    std::replace(units.begin(), units.end(), u'/', u'\\');
    std::string path;
    NManifestFormat::AppendPathBytes(units.data(), units.size(), path);
    return path;
}

namespace {

// The folder entries of a payload's items.
std::vector<CManifestItem> EmptyFoldersOf(const std::vector<CPayloadItem>& items)
{
    std::vector<std::u16string> names;
    std::vector<bool> isFolder;
    for (const CPayloadItem& item : items) {
        names.push_back(item.m_name);
        isFolder.push_back(item.m_isDirectory);
    }
    return EmptyFolderEntries(names, isFolder);
}

}  // namespace

bool CollectManifest(const std::vector<CPayloadItem>& items, std::vector<CManifestItem>& entries,
                     std::string& error)
{
    // On failure, entries keeps the files hashed before the one that failed.
    entries.clear();
    for (const CPayloadItem& item : items) {
        if (item.m_isDirectory)
            continue;
        CManifestItem entry;
        entry.path = ManifestPathOf(item.m_name);
        if (!HashFile(item.m_fullPath, item.m_relativePath, entry.digest, entry.size, error))
            return false;
        entries.push_back(std::move(entry));
    }
    const std::vector<CManifestItem> folders = EmptyFoldersOf(items);
    entries.insert(entries.end(), folders.begin(), folders.end());
    return true;
}

bool ManifestFromPacking(const std::vector<CPayloadItem>& items,
                         const std::vector<CPackedFile>& packed,
                         std::vector<CManifestItem>& entries, std::string& error)
{
    entries.clear();
    // Keyed by item address, so an m_item is found only when it points into this same items
    // vector.
    std::map<const CPayloadItem*, const CPackedFile*> read;
    for (const CPackedFile& file : packed)
        read[file.m_item] = &file;
    // The digest of zero bytes, given to files the writer did not read, since those are empty in
    // the archive.
    uint8_t emptyDigest[NManifestFormat::kDigestSize];
    CSha512 sha;
    if (!sha.Start(error) || !sha.Finish(emptyDigest, error))
        return false;
    for (const CPayloadItem& item : items) {
        if (item.m_isDirectory)
            continue;
        CManifestItem entry;
        entry.path = ManifestPathOf(item.m_name);
        const auto found = read.find(&item);
        if (found != read.end()) {
            // The writer refuses a file whose length changed while it was read.
            entry.size = item.m_size;
            std::copy(found->second->m_digest.begin(), found->second->m_digest.end(), entry.digest);
        } else {
            std::copy(emptyDigest, emptyDigest + NManifestFormat::kDigestSize, entry.digest);
        }
        entries.push_back(std::move(entry));
    }
    // Two packed records for the same item leave read smaller than packed. More packed records
    // than file entries also fails.
    if (read.size() != packed.size() || entries.size() < packed.size()) {
        error = "internal error: the archive packed files the payload does not have";
        return false;
    }
    // Folder entries follow all file entries, as in CollectManifest.
    const std::vector<CManifestItem> folders = EmptyFoldersOf(items);
    entries.insert(entries.end(), folders.begin(), folders.end());
    return true;
}

std::vector<CManifestItem> EmptyFolderEntries(const std::vector<std::u16string>& names,
                                              const std::vector<bool>& isFolder)
{
    auto trimmed = [](std::u16string name) {
        while (!name.empty() && (name.back() == u'/' || name.back() == u'\\'))
            name.pop_back();
        return name;
    };
    // Collects every prefix that ends before a separator of any name: "a/b/c.txt" adds "a" and
    // "a/b".
    std::set<std::u16string> parents;
    for (const std::u16string& name : names) {
        const std::u16string path = trimmed(name);
        for (size_t at = path.find_first_of(u"/\\"); at != std::u16string::npos;
             at = path.find_first_of(u"/\\", at + 1))
            parents.insert(path.substr(0, at));
    }
    std::vector<CManifestItem> entries;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::u16string path = trimmed(names[i]);
        // True for ".", "./" or "./.", which name the output folder itself. It is also true for an
        // empty name.
        const bool onlyDots = path.find_first_not_of(u"./\\") == std::u16string::npos;
        // A folder "a/" trims to "a" and is dropped when "a/b" exists, while a folder "d" with
        // nothing below it becomes an entry. isFolder must be as long as names.
        if (!isFolder[i] || onlyDots || parents.count(path) != 0)
            continue;
        CManifestItem entry;
        // The trimmed path is stored, so a trailing separator never reaches the manifest.
        entry.path = ManifestPathOf(path);
        entry.isFolder = true;
        entries.push_back(std::move(entry));
    }
    return entries;
}

void SeedFromText(const std::string& text, uint8_t (&seed)[NManifestFormat::kSeedSize])
{
    // This label differs from the one SeedFromEntries uses, so a --seed text cannot give the same
    // seed as a payload whose bytes match it.
    SeedFromBytes("vellicor manifest seed text", std::vector<uint8_t>(text.begin(), text.end()),
                  seed);
}

void SeedFromEntries(const std::vector<CManifestItem>& entries,
                     uint8_t (&seed)[NManifestFormat::kSeedSize])
{
    // Sorts a copy by path bytes; stable_sort keeps equal paths in their given order.
    std::vector<CManifestItem> sorted = entries;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CManifestItem& a, const CManifestItem& b) {
                         return a.path < b.path;
                     });
    std::vector<uint8_t> bytes;
    for (const CManifestItem& entry : sorted) {
        // Each entry adds a 4-byte little-endian path length, the path, then the digest, so a
        // 6-byte path starts with 06 00 00 00. The length keeps one path from running into the
        // next.
        const uint32_t length = static_cast<uint32_t>(entry.path.size());
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(length >> (8 * i)));
        bytes.insert(bytes.end(), entry.path.begin(), entry.path.end());
        bytes.insert(bytes.end(), entry.digest, entry.digest + NManifestFormat::kDigestSize);
    }
    SeedFromBytes("vellicor manifest seed payload", bytes, seed);
}
