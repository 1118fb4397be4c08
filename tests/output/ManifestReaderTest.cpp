#include "output/ManifestReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "output/ManifestWriter.h"

using namespace NManifestFormat;

namespace {

const uint8_t kSeed[kSeedSize] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// An item whose digest is 64 copies of `mark`, so that tests tell entries apart.
CManifestItem Item(const std::string& path, uint8_t mark)
{
    CManifestItem item;
    item.path = path;
    std::memset(item.digest, mark, sizeof(item.digest));
    return item;
}

std::vector<uint8_t> Blob(const std::vector<CManifestItem>& items)
{
    std::vector<uint8_t> blob;
    std::string error;
    EXPECT_TRUE(WriteManifestBlob(items, kSeed, blob, error)) << error;
    return blob;
}

int32_t Find(const CManifestReader& reader, const std::string& path)
{
    return reader.Find(reinterpret_cast<const uint8_t*>(path.data()), path.size());
}

uint8_t DigestMark(const CManifestReader& reader, int32_t entry)
{
    uint8_t digest[kDigestSize];
    EXPECT_TRUE(reader.ReadDigest(static_cast<uint32_t>(entry), digest));
    for (uint8_t byte : digest)
        EXPECT_EQ(byte, digest[0]);
    return digest[0];
}

// A payload of `count` files in folders of 37, with names that share long prefixes.
std::vector<CManifestItem> ManyItems(uint32_t count)
{
    std::vector<CManifestItem> items;
    for (uint32_t i = 0; i < count; i++) {
        const std::string path = "folder" + std::to_string(i / 37) + "\\file-" +
                                 std::to_string(i * 7919 % 100003) + ".dat";
        items.push_back(Item(path, static_cast<uint8_t>(i)));
    }
    return items;
}

}  // namespace

// Every listed path is found at its entry with its own digest, across many blocks; paths that
// differ in one byte, are prefixes or extend a listed path are not found.
TEST(ManifestReaderTest, FindsEveryEntryOfALargeTable)
{
    const std::vector<CManifestItem> items = ManyItems(1000);
    const std::vector<uint8_t> blob = Blob(items);
    CManifestReader reader;
    ASSERT_TRUE(reader.Open(blob.data(), blob.size()));
    ASSERT_EQ(reader.EntryCount(), 1000u);
    for (const CManifestItem& item : items) {
        const int32_t entry = Find(reader, item.path);
        ASSERT_GE(entry, 0) << item.path;
        EXPECT_EQ(reader.ReadPath(static_cast<uint32_t>(entry)), item.path);
        EXPECT_EQ(DigestMark(reader, entry), item.digest[0]);
        std::string changed = item.path;
        changed.back() = 'X';
        EXPECT_EQ(Find(reader, changed), -1);
        EXPECT_EQ(Find(reader, item.path.substr(0, item.path.size() - 1)), -1);
        EXPECT_EQ(Find(reader, item.path + "x"), -1);
    }
    for (const char* path : {"", "a", "folder", "zzz", "folder0\\"})
        EXPECT_EQ(Find(reader, path), -1) << path;
}

// Equal paths keep their order, so the first one listed wins, also where the copies straddle
// the border between two blocks.
TEST(ManifestReaderTest, FirstOfEqualPathsWins)
{
    for (uint32_t before : {0u, 5u, 14u, 15u, 16u, 30u}) {
        SCOPED_TRACE(before);
        std::vector<CManifestItem> items;
        for (uint32_t i = 0; i < before; i++)
            items.push_back(Item("a" + std::to_string(100 + i), 1));
        for (uint8_t copy = 0; copy < 4; copy++)
            items.push_back(Item("b", static_cast<uint8_t>(10 + copy)));
        items.push_back(Item("c", 2));
        const std::vector<uint8_t> blob = Blob(items);
        CManifestReader reader;
        ASSERT_TRUE(reader.Open(blob.data(), blob.size()));
        const int32_t entry = Find(reader, "b");
        EXPECT_EQ(entry, static_cast<int32_t>(before));
        EXPECT_EQ(DigestMark(reader, entry), 10);
        EXPECT_EQ(DigestMark(reader, Find(reader, "c")), 2);
    }
}

// An empty manifest opens and lists nothing.
TEST(ManifestReaderTest, EmptyManifest)
{
    const std::vector<uint8_t> blob = Blob({});
    EXPECT_EQ(blob.size(), kHeaderSize);
    CManifestReader reader;
    ASSERT_TRUE(reader.Open(blob.data(), blob.size()));
    EXPECT_EQ(reader.EntryCount(), 0u);
    EXPECT_EQ(Find(reader, "a"), -1);
}

// Any damage is refused by Open, and a refused reader lists nothing.
TEST(ManifestReaderTest, DamagedBlobsAreRefused)
{
    const std::vector<uint8_t> good = Blob(ManyItems(40));
    const uint64_t pathStart = kHeaderSize + 40 * kDigestSize + 3 * 4;
    struct CCase {
        const char* name;
        std::vector<uint8_t> blob;
    };
    std::vector<CCase> cases;
    auto changed = [&](const char* name, size_t at, uint8_t xorWith) {
        std::vector<uint8_t> blob = good;
        blob[at] ^= xorWith;
        cases.push_back({name, blob});
    };
    changed("magic", 0, 1);
    changed("header size", 8, 1);
    changed("entry count", 12, 1);
    changed("block count", 16, 1);
    changed("path bytes", 20, 1);
    changed("reserved", 27, 1);
    changed("block offset", kHeaderSize + 40 * kDigestSize + 4, 1);
    changed("shared count of a block start", pathStart, 1);
    changed("length of the first path", pathStart + 1, 0x40);
    // The first path of the second block made to sort before the last path of the first.
    uint8_t offset[4];
    std::memcpy(offset, good.data() + kHeaderSize + 40 * kDigestSize + 4, 4);
    CManifestMask(kSeed).Apply(40 * kDigestSize + 4, offset, 4);
    changed("path order", pathStart + LoadUInt32(offset) + 2, 'f' ^ 0x01);
    cases.push_back({"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1)});
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    cases.push_back({"one byte more", longer});
    cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 64)});
    cases.push_back({"nothing", {}});
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        CManifestReader reader;
        EXPECT_FALSE(reader.Open(c.blob.data(), c.blob.size()));
        EXPECT_EQ(reader.EntryCount(), 0u);
        EXPECT_EQ(Find(reader, "folder0\\file-0.dat"), -1);
    }
    CManifestReader reader;
    EXPECT_TRUE(reader.Open(good.data(), good.size()));
}

namespace {

// A digest table in memory standing in for an installer's file, counting its reads.
class CMemoryDigestTable : public IManifestDigestTable {
public:
    CMemoryDigestTable(uint64_t offset, std::vector<uint8_t> bytes)
        : m_offset(offset), m_bytes(std::move(bytes))
    {
    }
    bool ReadAt(uint64_t offset, uint8_t* out, size_t size) override
    {
        reads++;
        if (offset < m_offset || offset - m_offset + size > m_bytes.size())
            return false;
        std::memcpy(out, m_bytes.data() + (offset - m_offset), size);
        return true;
    }
    int reads = 0;

private:
    uint64_t m_offset;
    std::vector<uint8_t> m_bytes;
};

}  // namespace

// With the digests kept outside, the blob holds paths only, the lookups give the same entries
// and each digest comes from the table at its place; a table that is cut short is refused.
TEST(ManifestReaderTest, DigestsOutsideTheBlob)
{
    const std::vector<CManifestItem> items = ManyItems(100);
    const std::vector<uint8_t> inside = Blob(items);
    std::vector<uint8_t> blob;
    std::vector<uint8_t> table;
    std::string error;
    ASSERT_TRUE(WriteManifestBlobAndTable(items, kSeed, 5000000, blob, table, error)) << error;
    EXPECT_EQ(blob.size(), inside.size() - 100 * kDigestSize);
    EXPECT_EQ(table.size(), 100 * kDigestSize);
    // The same mask positions: both parts together are the inside blob's body.
    EXPECT_TRUE(std::equal(table.begin(), table.end(), inside.begin() + kHeaderSize));

    CManifestReader reader;
    EXPECT_FALSE(reader.Open(blob.data(), blob.size()));
    CMemoryDigestTable file(5000000, table);
    ASSERT_TRUE(reader.Open(blob.data(), blob.size(), &file));
    EXPECT_EQ(reader.DigestTableOffset(), 5000000u);
    for (const CManifestItem& item : items) {
        const int32_t entry = Find(reader, item.path);
        ASSERT_GE(entry, 0);
        EXPECT_EQ(DigestMark(reader, entry), item.digest[0]);
    }
    CMemoryDigestTable shortTable(5000000, std::vector<uint8_t>(table.begin(), table.end() - 1));
    EXPECT_FALSE(reader.Open(blob.data(), blob.size(), &shortTable));
    // The table is read where the blob says it is, not where it happens to be.
    std::vector<uint8_t> longer = table;
    longer.resize(table.size() + kDigestSize);
    CMemoryDigestTable earlier(5000000 - kDigestSize, longer);
    ASSERT_TRUE(reader.Open(blob.data(), blob.size(), &earlier));
    const int32_t entry = Find(reader, items[0].path);
    uint8_t digest[kDigestSize];
    ASSERT_TRUE(reader.ReadDigest(static_cast<uint32_t>(entry), digest));
    EXPECT_NE(0, std::memcmp(digest, items[0].digest, kDigestSize));
}
