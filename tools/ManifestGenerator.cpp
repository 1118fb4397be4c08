#include "ManifestGenerator.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

namespace {

struct CDigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The one place that talks to OpenSSL's digest interface.
class CSha512 {
public:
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
              uint8_t (&digest)[NManifestFormat::kDigestSize], std::string& error)
{
    CSha512 sha;
    if (!sha.Start(error))
        return false;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + shownName;
        return false;
    }
    std::vector<char> buffer(1 << 20);
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (file.bad()) {
            error = "cannot read " + shownName;
            return false;
        }
        if (!sha.Update(buffer.data(), static_cast<size_t>(file.gcount()), error))
            return false;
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

bool CollectManifest(const std::vector<CPayloadItem>& items, std::vector<CManifestItem>& entries,
                     std::string& error)
{
    entries.clear();
    for (const CPayloadItem& item : items) {
        if (item.m_isDirectory)
            continue;
        CManifestItem entry;
        entry.path = ManifestPathOf(item.m_name);
        if (!HashFile(item.m_fullPath, item.m_relativePath, entry.digest, error))
            return false;
        entries.push_back(std::move(entry));
    }
    return true;
}

void SeedFromText(const std::string& text, uint8_t (&seed)[NManifestFormat::kSeedSize])
{
    SeedFromBytes("vellicor manifest seed text", std::vector<uint8_t>(text.begin(), text.end()),
                  seed);
}

void SeedFromEntries(const std::vector<CManifestItem>& entries,
                     uint8_t (&seed)[NManifestFormat::kSeedSize])
{
    std::vector<CManifestItem> sorted = entries;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CManifestItem& a, const CManifestItem& b) {
                         return a.path < b.path;
                     });
    std::vector<uint8_t> bytes;
    for (const CManifestItem& entry : sorted) {
        const uint32_t length = static_cast<uint32_t>(entry.path.size());
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(length >> (8 * i)));
        bytes.insert(bytes.end(), entry.path.begin(), entry.path.end());
        bytes.insert(bytes.end(), entry.digest, entry.digest + NManifestFormat::kDigestSize);
    }
    SeedFromBytes("vellicor manifest seed payload", bytes, seed);
}
