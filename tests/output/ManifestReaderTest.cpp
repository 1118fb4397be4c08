#include "output/ManifestReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "output/ManifestWriter.h"
#include "output/Sha512Digest.h"

using namespace NManifestFormat;

namespace {

const uint8_t kSeed[kSeedSize] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// A file whose digest is 64 copies of `mark` and whose size is SizeOf(mark), so that tests
// tell entries apart.
uint64_t SizeOf(uint8_t mark)
{
    return 1000 + mark;
}

CManifestItem Item(const std::string& path, uint8_t mark)
{
    CManifestItem item;
    item.path = path;
    item.size = SizeOf(mark);
    std::memset(item.digest, mark, sizeof(item.digest));
    return item;
}

CManifestItem Folder(const std::string& path)
{
    CManifestItem item;
    item.path = path;
    item.isFolder = true;
    return item;
}

std::vector<uint8_t> Blob(const std::vector<CManifestItem>& items,
                          std::optional<uint64_t> dictionary = std::nullopt)
{
    std::vector<uint8_t> blob;
    std::string error;
    EXPECT_TRUE(WriteManifestBlob(items, kSeed, dictionary, blob, error)) << error;
    return blob;
}

std::vector<uint8_t> Sha512(const std::vector<uint8_t>& bytes)
{
    CSha512Digest sha;
    uint8_t digest[CSha512Digest::kSize];
    uint32_t length = 0;
    EXPECT_TRUE(sha.Start() && sha.Update(bytes.data(), bytes.size()) &&
                sha.Finish(digest, length));
    return std::vector<uint8_t>(digest, digest + length);
}

int32_t Find(const CManifestReader& reader, const std::string& path)
{
    return reader.Find(reinterpret_cast<const uint8_t*>(path.data()), path.size());
}

// The mark of a file entry, after checking that its digest and size both carry it.
uint8_t DigestMark(const CManifestReader& reader, int32_t entry)
{
    uint8_t digest[kDigestSize];
    EXPECT_TRUE(reader.ReadDigest(static_cast<uint32_t>(entry), digest));
    for (uint8_t byte : digest)
        EXPECT_EQ(byte, digest[0]);
    const CStoredEntry stored = reader.ReadEntryAt(static_cast<uint32_t>(entry));
    EXPECT_FALSE(stored.isFolder);
    EXPECT_EQ(stored.size, SizeOf(digest[0]));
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
    EXPECT_EQ(reader.FileBytes(), 0u);
    EXPECT_EQ(Find(reader, "a"), -1);
    CStoredEntry found;
    EXPECT_EQ(reader.LowerBound(reinterpret_cast<const uint8_t*>("a"), 1, found), 0u);
}

// Each entry keeps its kind and size, from 0 to the largest a kind number holds, and the header
// the sum of the sizes and the largest dictionary; a folder has no size and a zero digest.
TEST(ManifestReaderTest, KindsSizesAndFactsRoundTrip)
{
    const uint64_t sizes[] = {0, 1, 126, 127, 128, 1ULL << 32, kMaxFileBytes - (1ULL << 33)};
    std::vector<CManifestItem> items;
    uint64_t sum = 0;
    for (uint64_t size : sizes) {
        CManifestItem item = Item("file" + std::to_string(size), 7);
        item.size = size;
        sum += size;
        items.push_back(item);
    }
    CManifestItem folder = Folder("empty\\folder");
    folder.size = 99;  // ignored for a folder
    items.push_back(folder);
    const std::vector<uint8_t> blob = Blob(items, /*dictionary=*/64 << 20);
    CManifestReader reader;
    ASSERT_TRUE(reader.Open(blob.data(), blob.size()));
    EXPECT_EQ(reader.FileBytes(), sum);
    EXPECT_EQ(reader.LargestDictionary().value_or(0), 64u << 20);
    for (uint64_t size : sizes) {
        const int32_t entry = Find(reader, "file" + std::to_string(size));
        ASSERT_GE(entry, 0);
        const CStoredEntry stored = reader.ReadEntryAt(static_cast<uint32_t>(entry));
        EXPECT_FALSE(stored.isFolder);
        EXPECT_EQ(stored.size, size);
    }
    const int32_t entry = Find(reader, "empty\\folder");
    ASSERT_GE(entry, 0);
    const CStoredEntry stored = reader.ReadEntryAt(static_cast<uint32_t>(entry));
    EXPECT_TRUE(stored.isFolder);
    EXPECT_EQ(stored.size, 0u);
    uint8_t digest[kDigestSize];
    ASSERT_TRUE(reader.ReadDigest(static_cast<uint32_t>(entry), digest));
    EXPECT_EQ(std::count(digest, digest + kDigestSize, 0), static_cast<long>(kDigestSize));
}

// LowerBound gives the first entry not below the path asked for, as a sorted list would, for
// listed paths, paths between them, prefixes of folders and paths past every entry, across
// block borders.
TEST(ManifestReaderTest, LowerBoundMatchesASortedList)
{
    std::vector<CManifestItem> items = ManyItems(300);
    items.push_back(Folder("folder3\\empty"));
    const std::vector<uint8_t> blob = Blob(items);
    CManifestReader reader;
    ASSERT_TRUE(reader.Open(blob.data(), blob.size()));
    std::vector<std::string> sorted;
    for (const CManifestItem& item : items)
        sorted.push_back(item.path);
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> probes = {"",          "a",          "folder",
                                       "folder3\\", "folder3\\e", "folder3\\f",
                                       "folder7\\", "folder8",    "zzz"};
    for (const std::string& path : sorted) {
        probes.push_back(path);
        probes.push_back(path + "0");
        probes.push_back(path.substr(0, path.size() - 1));
    }
    for (const std::string& probe : probes) {
        SCOPED_TRACE(probe);
        const auto expected = std::lower_bound(sorted.begin(), sorted.end(), probe);
        CStoredEntry found;
        const uint32_t index = reader.LowerBound(reinterpret_cast<const uint8_t*>(probe.data()),
                                                 probe.size(), found);
        ASSERT_EQ(index, static_cast<uint32_t>(expected - sorted.begin()));
        if (expected != sorted.end()) {
            EXPECT_EQ(found.path, *expected);
        }
    }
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
    changed("digest table offset", 27, 1);
    changed("file bytes", kFileBytesField, 1);
    changed("an unknown flag", kFlagsField, 2);
    changed("the zero after the flags", kFlagsField + 4, 1);
    changed("table digest while the body holds the digests", kTableDigestField + 5, 1);
    changed("block offset", kHeaderSize + 40 * kDigestSize + 4, 1);
    changed("shared count of a block start", pathStart, 1);
    changed("length of the first path", pathStart + 1, 0x40);
    // "folder0\\file-0.dat", 18 bytes, comes first: its kind follows it.
    changed("kind of the first entry", pathStart + 2 + 18, 1);
    // The first path of the second block made to sort before the last path of the first.
    uint8_t offset[4];
    std::memcpy(offset, good.data() + kHeaderSize + 40 * kDigestSize + 4, 4);
    CManifestMask(kSeed).Apply(40 * kDigestSize + 4, offset, 4);
    changed("path order", pathStart + LoadUInt32(offset) + 2, 'f' ^ 0x01);
    cases.push_back({"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1)});
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    cases.push_back({"one byte more", longer});
    cases.push_back(
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + kHeaderSize)});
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
// and each digest comes from the table at its place. The blob records the table's SHA-512 and
// Open reads the whole table once: a table that is changed, cut short or not where the blob
// says is refused.
TEST(ManifestReaderTest, DigestsOutsideTheBlobAreBoundToIt)
{
    const std::vector<CManifestItem> items = ManyItems(100);
    const std::vector<uint8_t> inside = Blob(items, 1 << 20);
    std::vector<uint8_t> blob;
    std::vector<uint8_t> table;
    std::string error;
    ASSERT_TRUE(WriteManifestBlobAndTable(items, kSeed, 1 << 20, 5000000, blob, table, error))
        << error;
    EXPECT_EQ(blob.size(), inside.size() - 100 * kDigestSize);
    EXPECT_EQ(table.size(), 100 * kDigestSize);
    // The same mask positions: both parts together are the inside blob's body.
    EXPECT_TRUE(std::equal(table.begin(), table.end(), inside.begin() + kHeaderSize));
    EXPECT_EQ(Sha512(table), std::vector<uint8_t>(blob.begin() + kTableDigestField,
                                                  blob.begin() + kTableDigestField + kDigestSize));

    CManifestReader reader;
    EXPECT_FALSE(reader.Open(blob.data(), blob.size()));
    CMemoryDigestTable file(5000000, table);
    ASSERT_TRUE(reader.Open(blob.data(), blob.size(), &file));
    EXPECT_GE(file.reads, 1);
    EXPECT_EQ(reader.DigestTableOffset(), 5000000u);
    EXPECT_EQ(reader.LargestDictionary().value_or(0), 1u << 20);
    for (const CManifestItem& item : items) {
        const int32_t entry = Find(reader, item.path);
        ASSERT_GE(entry, 0);
        EXPECT_EQ(DigestMark(reader, entry), item.digest[0]);
    }

    std::vector<uint8_t> changed = table;
    changed[table.size() / 2] ^= 1;
    std::vector<uint8_t> longer = table;
    longer.insert(longer.end(), kDigestSize, 0);
    struct CCase {
        const char* name;
        CMemoryDigestTable table;
    } cases[] = {
        {"one bit changed", CMemoryDigestTable(5000000, changed)},
        {"cut short",
         CMemoryDigestTable(5000000, std::vector<uint8_t>(table.begin(), table.end() - 1))},
        {"one entry before where the blob says", CMemoryDigestTable(5000000 - kDigestSize, longer)},
    };
    for (CCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(reader.Open(blob.data(), blob.size(), &c.table));
        EXPECT_EQ(reader.EntryCount(), 0u);
        EXPECT_EQ(Find(reader, items[0].path), -1);
    }
}
