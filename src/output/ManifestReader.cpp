#include "output/ManifestReader.h"

#include <cstring>

using namespace NManifestFormat;

namespace {

// Byte order of the stored paths, the order the builder sorts them in.
int ComparePaths(const std::string& a, const uint8_t* b, size_t bSize)
{
    const size_t common = a.size() < bSize ? a.size() : bSize;
    const int order = common == 0 ? 0 : std::memcmp(a.data(), b, common);
    if (order != 0)
        return order;
    return a.size() < bSize ? -1 : (a.size() > bSize ? 1 : 0);
}

}  // namespace

uint8_t CManifestReader::BodyByte(uint64_t position) const
{
    uint8_t value = m_body[position - m_bodyStart];
    m_mask.Apply(position, &value, 1);
    return value;
}

uint32_t CManifestReader::BlockOffset(uint32_t block) const
{
    uint8_t bytes[4];
    const uint64_t position = static_cast<uint64_t>(m_entries) * kDigestSize + block * 4ULL;
    std::memcpy(bytes, m_body + (position - m_bodyStart), 4);
    m_mask.Apply(position, bytes, 4);
    return LoadUInt32(bytes);
}

bool CManifestReader::ReadEntry(uint32_t& offset, std::string& path) const
{
    uint32_t numbers[2];
    for (uint32_t& number : numbers) {
        number = 0;
        // Three LEB128 bytes hold every count up to kMaxPathBytes.
        for (uint32_t shift = 0;; shift += 7) {
            if (offset >= m_pathBytes || shift > 14)
                return false;
            const uint8_t byte = BodyByte(m_pathStart + offset++);
            number |= static_cast<uint32_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0)
                break;
        }
    }
    const uint32_t shared = numbers[0];
    const uint32_t added = numbers[1];
    if (shared > path.size() || added > kMaxPathBytes || shared + added > kMaxPathBytes ||
        shared + added == 0 || added > m_pathBytes - offset)
        return false;
    path.resize(shared + added);
    for (uint32_t i = 0; i < added; i++)
        path[shared + i] = static_cast<char>(BodyByte(m_pathStart + offset + i));
    offset += added;
    return true;
}

bool CManifestReader::Open(const uint8_t* data, size_t size, IManifestDigestTable* table)
{
    Close();
    if (data == nullptr || size < kHeaderSize || std::memcmp(data, kMagic, sizeof(kMagic)) != 0)
        return false;
    const uint32_t headerSize = LoadUInt32(data + 8);
    const uint32_t entries = LoadUInt32(data + 12);
    const uint32_t blocks = LoadUInt32(data + 16);
    const uint32_t pathBytes = LoadUInt32(data + 20);
    const uint64_t tableOffset = LoadUInt64(data + kDigestTableOffsetField);
    const bool outside = tableOffset != 0;
    if (headerSize != kHeaderSize || entries > kMaxEntries ||
        blocks != (entries + kBlockEntries - 1) / kBlockEntries ||
        BlobSize(entries, pathBytes, !outside) != size || (outside && table == nullptr) ||
        tableOffset > (1ULL << 62))
        return false;

    m_body = data + kHeaderSize;
    m_bodyStart = outside ? static_cast<uint64_t>(entries) * kDigestSize : 0;
    m_entries = entries;
    m_blocks = blocks;
    m_pathBytes = pathBytes;
    m_pathStart = static_cast<uint64_t>(entries) * kDigestSize + blocks * 4ULL;
    m_tableOffset = tableOffset;
    m_table = outside ? table : nullptr;
    m_mask = CManifestMask(data + kSeedOffset);
    uint8_t last[kDigestSize];
    if (outside && entries != 0 && !ReadDigest(entries - 1, last)) {
        Close();
        return false;
    }

    std::string previous;
    std::string path;
    uint32_t offset = 0;
    bool ok = true;
    for (uint32_t entry = 0; ok && entry < entries; entry++) {
        const bool blockStart = entry % kBlockEntries == 0;
        if (blockStart) {
            if (BlockOffset(entry / kBlockEntries) != offset)
                ok = false;
            path.clear();  // so that ReadEntry refuses a block start that shares bytes
        }
        ok = ok && ReadEntry(offset, path) &&
             IsPathEncoding(reinterpret_cast<const uint8_t*>(path.data()), path.size()) &&
             ComparePaths(previous, reinterpret_cast<const uint8_t*>(path.data()), path.size()) <=
                 0;
        previous = path;
    }
    if (!ok || offset != pathBytes) {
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
    m_table = nullptr;
    m_entries = 0;
    m_blocks = 0;
    m_pathBytes = 0;
    m_pathStart = 0;
    m_mask = CManifestMask();
}

int32_t CManifestReader::Find(const uint8_t* path, size_t size) const
{
    if (m_entries == 0)
        return -1;
    // The first block whose first path is not below `path`.
    uint32_t low = 0;
    uint32_t high = m_blocks;
    std::string first;
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        uint32_t offset = BlockOffset(middle);
        first.clear();
        if (!ReadEntry(offset, first))
            return -1;
        if (ComparePaths(first, path, size) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    // The first equal entry, if any, is the first entry not below `path`: inside the block
    // before that one, or that block's first entry.
    if (low > 0) {
        const uint32_t block = low - 1;
        uint32_t offset = BlockOffset(block);
        std::string entryPath;
        const uint32_t end = block * kBlockEntries + kBlockEntries < m_entries
                                 ? block * kBlockEntries + kBlockEntries
                                 : m_entries;
        for (uint32_t entry = block * kBlockEntries; entry < end; entry++) {
            if (!ReadEntry(offset, entryPath))
                return -1;
            const int order = ComparePaths(entryPath, path, size);
            if (order == 0)
                return static_cast<int32_t>(entry);
            if (order > 0)
                return -1;
        }
    }
    if (low == m_blocks)
        return -1;
    uint32_t offset = BlockOffset(low);
    first.clear();
    if (!ReadEntry(offset, first) || ComparePaths(first, path, size) != 0)
        return -1;
    return static_cast<int32_t>(low * kBlockEntries);
}

bool CManifestReader::ReadDigest(uint32_t index, uint8_t (&digest)[kDigestSize]) const
{
    const uint64_t position = static_cast<uint64_t>(index) * kDigestSize;
    if (m_table != nullptr) {
        if (!m_table->ReadAt(m_tableOffset + position, digest, kDigestSize))
            return false;
    } else {
        std::memcpy(digest, m_body + position, kDigestSize);
    }
    m_mask.Apply(position, digest, kDigestSize);
    return true;
}

std::string CManifestReader::ReadPath(uint32_t index) const
{
    const uint32_t block = index / kBlockEntries;
    uint32_t offset = BlockOffset(block);
    std::string path;
    for (uint32_t entry = block * kBlockEntries; entry <= index; entry++)
        ReadEntry(offset, path);
    return path;
}
