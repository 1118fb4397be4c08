/*
 * Reads a digest manifest blob in place. Open checks the header, checks any digest table outside
 * the blob against the header's SHA-512, and walks every path entry once, so later lookups decode
 * without repeating those checks. BodyByte and Apply unmask each byte at its stream position, and
 * m_bodyStart maps stream positions to blob offsets when the digests are left out of the body.
 * Find binary-searches the block starts and then walks one block with ReadEntry, which rebuilds
 * each path from the bytes it shares with the one before. Close resets all state, and Open calls
 * it first and on every failure.
 */
#include "output/ManifestReader.h"

#include <cstring>
#include <memory>
#include <new>

#include "output/Sha512Digest.h"

using namespace NManifestFormat;

namespace {

// Byte order of the stored paths, the order the builder sorts them in.
int ComparePaths(const std::string& a, const uint8_t* b, size_t bSize)
{
    // When one side is empty the comparison goes by length alone. A proper prefix sorts first, so
    // "a" comes before "ab".
    const size_t common = a.size() < bSize ? a.size() : bSize;
    const int order = common == 0 ? 0 : std::memcmp(a.data(), b, common);
    if (order != 0)
        return order;
    return a.size() < bSize ? -1 : (a.size() > bSize ? 1 : 0);
}

// Pieces in which a digest table outside the blob is read for its check.
constexpr uint32_t kTablePiece = 64 << 10;

}  // namespace

uint8_t CManifestReader::BodyByte(uint64_t position) const
{
    // `position` is a stream position; subtracting m_bodyStart gives the offset into the blob's
    // body.
    uint8_t value = m_body[position - m_bodyStart];
    m_mask.Apply(position, &value, 1);
    return value;
}

uint32_t CManifestReader::BlockOffset(uint32_t block) const
{
    uint8_t bytes[4];
    // The block index follows the digests in the stream even when they sit outside, so its
    // position always counts entries * 64 first.
    const uint64_t position = static_cast<uint64_t>(m_entries) * kDigestSize + block * 4ULL;
    std::memcpy(bytes, m_body + (position - m_bodyStart), 4);
    m_mask.Apply(position, bytes, 4);
    return LoadUInt32(bytes);
}

bool CManifestReader::ReadNumber(uint32_t& offset, uint32_t maxBytes, uint64_t& number) const
{
    number = 0;
    for (uint32_t shift = 0;; shift += 7) {
        // This fails at the end of the path bytes, or after maxBytes bytes without a final byte.
        // With maxBytes 3 the shifts are 0, 7 and 14, which give 21 bits.
        if (offset >= m_pathBytes || shift >= 7 * maxBytes)
            return false;
        const uint8_t byte = BodyByte(m_pathStart + offset++);
        number |= static_cast<uint64_t>(byte & 0x7F) << shift;
        // A clear high bit ends the number, so bytes 0x85 0x01 give 5 + (1 << 7) = 133.
        if ((byte & 0x80) == 0)
            return true;
    }
}

bool CManifestReader::ReadEntry(uint32_t& offset, CStoredEntry& entry) const
{
    uint64_t shared = 0;
    uint64_t added = 0;
    // Three LEB128 bytes hold every count up to kMaxPathBytes.
    if (!ReadNumber(offset, 3, shared) || !ReadNumber(offset, 3, added))
        return false;
    std::string& path = entry.path;
    // entry.path must come in holding the previous path, since the first `shared` bytes are reused
    // from it. An empty path, or added bytes that run past the path bytes, are refused.
    if (shared > path.size() || added > kMaxPathBytes || shared + added > kMaxPathBytes ||
        shared + added == 0 || added > m_pathBytes - offset)
        return false;
    // resize keeps the shared prefix and makes room for the added bytes, cutting any longer
    // leftover.
    path.resize(static_cast<size_t>(shared + added));
    for (uint32_t i = 0; i < added; i++)
        path[static_cast<size_t>(shared) + i] = static_cast<char>(
            BodyByte(m_pathStart + offset + i));
    offset += static_cast<uint32_t>(added);
    uint64_t kind = 0;
    // Nine LEB128 bytes hold 63 bits: every kind up to kMaxFileBytes + 1.
    if (!ReadNumber(offset, kMaxKindBytes, kind) || kind > kMaxFileBytes + 1)
        return false;
    // Kind 0 is a folder and kind n > 0 is a file of n - 1 bytes, so kind 1 is an empty file.
    entry.isFolder = kind == 0;
    entry.size = kind == 0 ? 0 : kind - 1;
    return true;
}

bool CManifestReader::TableMatches(const uint8_t* expected) const
{
    // Reading in 64 KiB pieces bounds memory whatever the entry count. A failed allocation counts
    // as a mismatch.
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[kTablePiece]);
    CSha512Digest sha;
    if (!piece || !sha.Start())
        return false;
    const uint64_t tableSize = static_cast<uint64_t>(m_entries) * kDigestSize;
    for (uint64_t done = 0; done < tableSize;) {
        const size_t size = static_cast<size_t>(tableSize - done < kTablePiece ? tableSize - done
                                                                               : kTablePiece);
        if (!m_table->ReadAt(m_tableOffset + done, piece.get(), size) ||
            !sha.Update(piece.get(), size))
            return false;
        done += size;
    }
    uint8_t digest[kDigestSize];
    uint32_t length = 0;
    return sha.Finish(digest, length) && length == kDigestSize &&
           std::memcmp(digest, expected, kDigestSize) == 0;
}

bool CManifestReader::Open(const uint8_t* data, size_t size, IManifestDigestTable* table)
{
    Close();
    // Close runs first so that a failed Open leaves no earlier state behind.
    if (data == nullptr || size < kHeaderSize || std::memcmp(data, kMagic, sizeof(kMagic)) != 0)
        return false;
    const uint32_t headerSize = LoadUInt32(data + 8);
    const uint32_t entries = LoadUInt32(data + 12);
    const uint32_t blocks = LoadUInt32(data + 16);
    const uint32_t pathBytes = LoadUInt32(data + 20);
    const uint64_t tableOffset = LoadUInt64(data + kDigestTableOffsetField);
    const uint64_t fileBytes = LoadUInt64(data + kFileBytesField);
    const uint8_t* const tableDigest = data + kTableDigestField;
    const uint32_t flags = LoadUInt32(data + kFlagsField);
    const bool outside = tableOffset != 0;
    static const uint8_t kNoDigest[kDigestSize] = {};
    // The size must equal the one BlobSize derives, so every later body offset stays in bounds.
    // With 20 entries, 300 path bytes and digests inside: 152 + 1280 + 2 blocks * 4 + 300 = 1740
    // bytes.
    if (headerSize != kHeaderSize || entries > kMaxEntries ||
        blocks != (entries + kBlockEntries - 1) / kBlockEntries ||
        BlobSize(entries, pathBytes, !outside) != size || (outside && table == nullptr) ||
        tableOffset > (1ULL << 62) || fileBytes > kMaxFileBytes ||
        (flags & ~kFlagDictionaryRecorded) != 0 || LoadUInt32(data + kFlagsField + 4) != 0 ||
        (!outside && std::memcmp(tableDigest, kNoDigest, kDigestSize) != 0))
        return false;

    m_body = data + kHeaderSize;
    // With the table outside, the body starts at stream position entries * 64, where the block
    // index begins.
    m_bodyStart = outside ? static_cast<uint64_t>(entries) * kDigestSize : 0;
    m_entries = entries;
    m_blocks = blocks;
    m_pathBytes = pathBytes;
    m_pathStart = static_cast<uint64_t>(entries) * kDigestSize + blocks * 4ULL;
    m_tableOffset = tableOffset;
    m_fileBytes = fileBytes;
    if ((flags & kFlagDictionaryRecorded) != 0)
        m_largestDictionary = LoadUInt64(data + kLargestDictionaryField);
    m_table = outside ? table : nullptr;
    m_mask = CManifestMask(data + kSeedOffset);
    // The table outside is read whole once: a table that is not the one the blob was written
    // with, or that is cut short, lists nothing.
    if (outside && !TableMatches(tableDigest)) {
        Close();
        return false;
    }

    std::string previous;
    CStoredEntry entry;
    uint32_t offset = 0;
    uint64_t sum = 0;
    bool ok = true;
    for (uint32_t index = 0; ok && index < entries; index++) {
        if (index % kBlockEntries == 0) {
            // Each block's index entry must point exactly where the previous block's entries
            // ended.
            if (BlockOffset(index / kBlockEntries) != offset)
                ok = false;
            entry.path.clear();  // so that ReadEntry refuses a block start that shares bytes
        }
        // Paths must be valid encodings in non-decreasing order. The running size sum must not
        // pass kMaxFileBytes, checked by subtraction so the sum cannot overflow.
        ok = ok && ReadEntry(offset, entry) &&
             IsPathEncoding(reinterpret_cast<const uint8_t*>(entry.path.data()),
                            entry.path.size()) &&
             ComparePaths(previous, reinterpret_cast<const uint8_t*>(entry.path.data()),
                          entry.path.size()) <= 0 &&
             entry.size <= kMaxFileBytes - sum;
        sum += entry.size;
        previous = entry.path;
    }
    // Every path byte must be consumed, and the sizes must add up to the header's file bytes.
    if (!ok || offset != pathBytes || sum != fileBytes) {
        Close();
        return false;
    }
    return true;
}

void CManifestReader::Close()
{
    m_body = nullptr;
    m_bodyStart = 0;
    m_tableOffset = 0;
    m_fileBytes = 0;
    m_largestDictionary.reset();
    m_table = nullptr;
    m_entries = 0;
    m_blocks = 0;
    m_pathBytes = 0;
    m_pathStart = 0;
    m_mask = CManifestMask();
}

uint32_t CManifestReader::LowerBound(const uint8_t* path, size_t size, CStoredEntry& found) const
{
    // The first block whose first path is not below `path`.
    uint32_t low = 0;
    uint32_t high = m_blocks;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        uint32_t offset = BlockOffset(middle);
        found.path.clear();
        // A block start that does not decode ends the search as not found.
        if (!ReadEntry(offset, found))
            return m_entries;
        if (ComparePaths(found.path, path, size) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    // The entry sought lies in the block before that one, or is that block's first entry.
    if (low > 0) {
        // Blocks from `low` on start at or above `path`, so the answer may lie in the block
        // before. With block starts "b", "d", "f" and path "e", low is 2 and block 1 is walked.
        const uint32_t block = low - 1;
        uint32_t offset = BlockOffset(block);
        found.path.clear();
        const uint32_t end = block * kBlockEntries + kBlockEntries < m_entries
                                 ? block * kBlockEntries + kBlockEntries
                                 : m_entries;
        for (uint32_t index = block * kBlockEntries; index < end; index++) {
            if (!ReadEntry(offset, found))
                return m_entries;
            if (ComparePaths(found.path, path, size) >= 0)
                return index;
        }
    }
    // Nothing in the walked block reached `path` and no later block exists, so nothing is found.
    if (low == m_blocks)
        return m_entries;
    uint32_t offset = BlockOffset(low);
    found.path.clear();
    if (!ReadEntry(offset, found))
        return m_entries;
    // The first entry of block `low` is the lower bound, and `found` holds its path for Find's
    // equality check.
    return low * kBlockEntries;
}

int32_t CManifestReader::Find(const uint8_t* path, size_t size) const
{
    CStoredEntry found;
    const uint32_t index = LowerBound(path, size, found);
    // LowerBound gives the first entry not below `path`; it is a match only when its path is
    // byte-for-byte equal.
    if (index >= m_entries || ComparePaths(found.path, path, size) != 0)
        return -1;
    return static_cast<int32_t>(index);
}

bool CManifestReader::ReadDigest(uint32_t index, uint8_t (&digest)[kDigestSize]) const
{
    const uint64_t position = static_cast<uint64_t>(index) * kDigestSize;
    if (m_table != nullptr) {
        if (!m_table->ReadAt(m_tableOffset + position, digest, kDigestSize))
            return false;
    } else {
        // With the table in the body m_bodyStart is 0, so the stream position is also the body
        // offset.
        std::memcpy(digest, m_body + position, kDigestSize);
    }
    // The mask uses the same stream positions whether the table was read outside or from the body.
    m_mask.Apply(position, digest, kDigestSize);
    return true;
}

CStoredEntry CManifestReader::ReadEntryAt(uint32_t index) const
{
    const uint32_t block = index / kBlockEntries;
    uint32_t offset = BlockOffset(block);
    CStoredEntry entry;
    // The walk starts at the block's first entry because each path is built from the one before
    // it.
    for (uint32_t at = block * kBlockEntries; at <= index; at++)
        ReadEntry(offset, entry);
    return entry;
}
