/*
 * Builds the manifest blob. It checks and sums the items, sorts them by path bytes, stores the
 * paths in blocks of kBlockEntries that share prefixes, fills the header, and masks the body
 * (digests, block offsets, paths) with the seed as one stream. Both public functions go through
 * WriteParts. With a digest table, the masked digests are split off into the table and their
 * SHA-512 goes into the header.
 */
#include "output/ManifestWriter.h"

#include <algorithm>
#include <cstring>

#include "output/Sha512Digest.h"

using namespace NManifestFormat;

namespace {

// Stores `value` as LEB128: seven bits per byte, lowest first, with the high bit set on every byte
// but the last. For 300 (0x12C) it appends 0xAC, then 0x02.
void AppendNumber(std::vector<uint8_t>& out, uint64_t value)
{
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(0x80 | (value & 0x7F)));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

// Counts the leading bytes two paths have in common; "dir/ab" and "dir/ac" give 5.
size_t SharedLength(const std::string& a, const std::string& b)
{
    size_t length = 0;
    while (length < a.size() && length < b.size() && a[length] == b[length])
        length++;
    return length;
}

// Writes the blob; with `digestTable` the digests go there instead of into the body.
bool WriteParts(std::vector<CManifestItem> items, const uint8_t (&seed)[kSeedSize],
                std::optional<uint64_t> largestDictionary, uint64_t digestTableOffset,
                std::vector<uint8_t>& blob, std::vector<uint8_t>* digestTable, std::string& error)
{
    blob.clear();
    if (digestTable != nullptr)
        digestTable->clear();
    if (items.size() > kMaxEntries) {
        error = "the manifest can list at most " + std::to_string(kMaxEntries) + " files";
        return false;
    }
    uint64_t fileBytes = 0;
    for (CManifestItem& item : items) {
        if (item.path.empty() || item.path.size() > kMaxPathBytes ||
            !IsPathEncoding(reinterpret_cast<const uint8_t*>(item.path.data()), item.path.size())) {
            error = "the manifest cannot list the path \"" + item.path + "\"";
            return false;
        }
        if (item.isFolder) {
            item.size = 0;
            std::memset(item.digest, 0, sizeof(item.digest));
        }
        // fileBytes never exceeds kMaxFileBytes, so this subtraction cannot wrap. It rejects both
        // one oversized file and a sum that would pass the limit.
        if (item.size > kMaxFileBytes - fileBytes) {
            error = "the manifest cannot list " + item.path + ": the sizes add up to more than " +
                    std::to_string(kMaxFileBytes) + " bytes";
            return false;
        }
        fileBytes += item.size;
    }
    // Sorts by unsigned byte order, with a path before any longer path it prefixes. The stable
    // sort keeps equal paths in their given order, which decides which duplicate a lookup finds.
    std::stable_sort(items.begin(), items.end(),
                     [](const CManifestItem& a, const CManifestItem& b) {
                         const size_t common = std::min(a.path.size(), b.path.size());
                         const int order = std::memcmp(a.path.data(), b.path.data(), common);
                         return order != 0 ? order < 0 : a.path.size() < b.path.size();
                     });

    const uint32_t entries = static_cast<uint32_t>(items.size());
    const uint32_t blocks = (entries + kBlockEntries - 1) / kBlockEntries;
    std::vector<uint8_t> paths;
    std::vector<uint32_t> blockOffsets;
    const std::string* previous = nullptr;
    for (uint32_t i = 0; i < entries; i++) {
        const std::string& path = items[i].path;
        size_t shared = 0;
        // The first entry of each block shares nothing with the one before it, so a block can be
        // decoded from its recorded offset alone. Later entries store only the bytes after the
        // prefix they share with the previous path.
        if (i % kBlockEntries == 0)
            blockOffsets.push_back(static_cast<uint32_t>(paths.size()));
        else
            shared = SharedLength(*previous, path);
        AppendNumber(paths, static_cast<uint32_t>(shared));
        AppendNumber(paths, static_cast<uint32_t>(path.size() - shared));
        paths.insert(paths.end(), path.begin() + static_cast<std::ptrdiff_t>(shared), path.end());
        // A folder stores 0 and a file stores its size plus 1, so an empty file (stored as 1)
        // stays distinct from a folder; a 10-byte file stores 11.
        AppendNumber(paths, items[i].isFolder ? 0 : items[i].size + 1);
        previous = &path;
    }
    // The path area's size is a 32-bit field, and BlobSize for these entries without paths, plus
    // the path bytes, must stay within 0xFFFFFFFF.
    if (paths.size() > 0xFFFFFFFFULL - BlobSize(entries, 0)) {
        error = "the manifest's paths are too long";
        return false;
    }

    blob.assign(kHeaderSize, 0);
    std::memcpy(blob.data(), kMagic, sizeof(kMagic));
    StoreUInt32(blob.data() + 8, kHeaderSize);
    StoreUInt32(blob.data() + 12, entries);
    StoreUInt32(blob.data() + 16, blocks);
    StoreUInt32(blob.data() + 20, static_cast<uint32_t>(paths.size()));
    StoreUInt64(blob.data() + kDigestTableOffsetField, digestTable ? digestTableOffset : 0);
    std::memcpy(blob.data() + kSeedOffset, seed, kSeedSize);
    StoreUInt64(blob.data() + kFileBytesField, fileBytes);
    StoreUInt64(blob.data() + kLargestDictionaryField, largestDictionary.value_or(0));
    StoreUInt32(blob.data() + kFlagsField, largestDictionary ? kFlagDictionaryRecorded : 0);
    std::vector<uint8_t> body;
    for (const CManifestItem& item : items)
        body.insert(body.end(), item.digest, item.digest + kDigestSize);
    for (uint32_t offset : blockOffsets) {
        uint8_t bytes[4];
        StoreUInt32(bytes, offset);
        body.insert(body.end(), bytes, bytes + 4);
    }
    body.insert(body.end(), paths.begin(), paths.end());
    // The body is masked as one stream from position 0 before any split. The part left in the blob
    // therefore starts at mask position entries * kDigestSize.
    CManifestMask(seed).Apply(0, body.data(), body.size());
    const auto digestsEnd = body.begin() + static_cast<std::ptrdiff_t>(entries) * kDigestSize;
    if (digestTable != nullptr) {
        digestTable->assign(body.begin(), digestsEnd);
        uint8_t tableDigest[kDigestSize];
        uint32_t length = 0;
        CSha512Digest sha;
        // The table digest covers the masked bytes as they will lie in the file. On failure both
        // outputs are emptied.
        if (!sha.Start() || !sha.Update(digestTable->data(), digestTable->size()) ||
            !sha.Finish(tableDigest, length) || length != kDigestSize) {
            blob.clear();
            digestTable->clear();
            error = "SHA-512 is not available for the manifest's digest table";
            return false;
        }
        std::memcpy(blob.data() + kTableDigestField, tableDigest, kDigestSize);
        blob.insert(blob.end(), digestsEnd, body.end());
    } else {
        blob.insert(blob.end(), body.begin(), body.end());
    }
    return true;
}

}  // namespace

bool WriteManifestBlob(std::vector<CManifestItem> items, const uint8_t (&seed)[kSeedSize],
                       std::optional<uint64_t> largestDictionary, std::vector<uint8_t>& blob,
                       std::string& error)
{
    return WriteParts(std::move(items), seed, largestDictionary, 0, blob, nullptr, error);
}

bool WriteManifestBlobAndTable(std::vector<CManifestItem> items, const uint8_t (&seed)[kSeedSize],
                               std::optional<uint64_t> largestDictionary,
                               uint64_t digestTableOffset, std::vector<uint8_t>& blob,
                               std::vector<uint8_t>& digestTable, std::string& error)
{
    // Refused because an offset of 0 in the header stands for digests kept inside the blob.
    if (digestTableOffset == 0) {
        error = "a digest table outside the manifest needs its file offset";
        return false;
    }
    return WriteParts(std::move(items), seed, largestDictionary, digestTableOffset, blob,
                      &digestTable, error);
}
