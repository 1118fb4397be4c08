#include "output/DigestManifest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "output/ManifestWriter.h"
#include "output/Sha512Digest.h"
#include "support/TestManifest.h"

namespace {

std::vector<uint8_t> Sha512(const std::vector<uint8_t>& bytes)
{
    CSha512Digest digest;
    EXPECT_TRUE(digest.Start());
    EXPECT_TRUE(digest.Update(bytes.data(), bytes.size()));
    uint8_t out[CSha512Digest::kSize];
    uint32_t length = 0;
    EXPECT_TRUE(digest.Finish(out, length));
    return std::vector<uint8_t>(out, out + length);
}

std::vector<uint8_t> Bytes(const CByteVector& vector)
{
    return std::vector<uint8_t>(vector.Data(), vector.Data() + vector.Size());
}

}  // namespace

// Every listed path gives the SHA-512 of its file's contents, non-ASCII Latin-1 names included.
TEST(DigestManifestTest, ListedPathsGiveTheirDigests)
{
    for (const wchar_t* path :
         {kTestFileA, kTestFileB, kTestFileEmpty, kTestFileLatin1, kTestFileBig}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(path)));
        const CByteVector digest = FindExpectedDigest(path);
        ASSERT_EQ(digest.Size(), 64u);
        EXPECT_EQ(Bytes(digest), Sha512(TestManifestContents(path)));
    }
}

// The empty file's entry is the well-known digest of no bytes.
TEST(DigestManifestTest, EmptyFileEntryIsDigestOfNothing)
{
    const CByteVector digest = FindExpectedDigest(kTestFileEmpty);
    ASSERT_EQ(digest.Size(), 64u);
    EXPECT_EQ(digest[0], 0xCF);
    EXPECT_EQ(digest[1], 0x83);
    EXPECT_EQ(digest[62], 0xDA);
    EXPECT_EQ(digest[63], 0x3E);
}

// A path listed twice gives the digest of its first entry.
TEST(DigestManifestTest, FirstEqualEntryWins)
{
    const std::string later = "shadowed by the first a.txt\n";
    const std::vector<uint8_t> found = Bytes(FindExpectedDigest(L"a.txt"));
    EXPECT_EQ(found, Sha512(TestManifestContents(kTestFileA)));
    EXPECT_NE(found, Sha512(std::vector<uint8_t>(later.begin(), later.end())));
}

// Only the exact path matches: no case folding, no separator mapping, no prefix or extension,
// and a unit above 0xFF never matches the byte of its low half.
TEST(DigestManifestTest, OnlyExactPathsMatch)
{
    const wchar_t* const unlisted[] = {
        L"A.txt",
        L"a.TXT",
        L"dir/b.bin",
        L"DIR\\b.bin",
        L"\\a.txt",
        L".\\a.txt",
        L"a.tx",
        L"a.txt ",
        L"a.txt\\",
        L"b.bin",
        L"",
        L"empty",
        L"empty.dat.",
        L"caf\u00c9\\men\u00fc.txt",
        L"caf\uffe9\\men\u00fc.txt",
        L"caf\u01e9\\men\u00fc.txt",
        L"big.bin\u0100",
    };
    for (const wchar_t* path : unlisted) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(path)));
        EXPECT_EQ(FindExpectedDigest(path).Size(), 0u);
    }
}

namespace {

// Installs a manifest of its own for a test and the test programs' manifest again afterwards.
class InstalledManifestTest : public testing::Test {
protected:
    void TearDown() override { InstallTestManifest(); }

    // Installs files whose digests are 64 copies of their index + 1 and whose sizes are 10 times
    // that, and the empty folders `folders`.
    static void Install(const std::vector<std::wstring>& paths,
                        const std::vector<std::wstring>& folders = {},
                        std::optional<uint64_t> dictionary = std::nullopt)
    {
        std::vector<CManifestItem> items;
        for (size_t i = 0; i < paths.size() + folders.size(); i++) {
            CManifestItem item;
            const std::wstring& path = i < paths.size() ? paths[i] : folders[i - paths.size()];
            NManifestFormat::AppendPathBytes(path.data(), path.size(), item.path);
            item.isFolder = i >= paths.size();
            item.size = 10 * (i + 1);
            std::memset(item.digest, static_cast<int>(i + 1), sizeof(item.digest));
            items.push_back(item);
        }
        const uint8_t seed[NManifestFormat::kSeedSize] = {42};
        std::vector<uint8_t> blob;
        std::string error;
        ASSERT_TRUE(WriteManifestBlob(items, seed, dictionary, blob, error)) << error;
        ASSERT_TRUE(InstallDigestManifest(blob.data(), blob.size()));
    }

    // The mark of the listed digest, or 0 when the path is not listed.
    static int Mark(const std::wstring& path)
    {
        const CByteVector digest = FindExpectedDigest(path.c_str());
        return digest.Size() == 64 ? digest[0] : 0;
    }
};

}  // namespace

// Item paths of any Unicode text are listed and matched as whole UTF-16 texts: Cyrillic, Greek,
// CJK, emoji as surrogate pairs, combining marks and even unpaired surrogates; the same text in
// another normal form, case or pairing is a different path.
TEST_F(InstalledManifestTest, UnicodePathsMatchExactly)
{
    const std::vector<std::wstring> listed = {
        L"\u0414\u0430\u043d\u043d\u044b\u0435\\\u0444\u0430\u0439\u043b.txt",
        L"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.txt",
        L"\u65e5\u672c\u8a9e\\\u30d5\u30a1\u30a4\u30eb.txt",
        L"\U0001F600 smile\\\U0001F680.bin",
        L"cafe\u0301.txt",
        std::wstring(L"lone ") + wchar_t(0xD800) + L".txt",
        std::wstring(L"lone ") + wchar_t(0xDC00) + L".txt",
    };
    Install(listed);
    for (size_t i = 0; i < listed.size(); i++)
        EXPECT_EQ(Mark(listed[i]), static_cast<int>(i + 1)) << i;
    const std::wstring unlisted[] = {
        L"caf\u00e9.txt",  // composed form of a decomposed name
        L"\u0434\u0430\u043d\u043d\u044b\u0435\\\u0444\u0430\u0439\u043b.txt",  // lower case
        L"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03b1.txt",          // without the accent
        L"\U0001F600 smile\\\U0001F681.bin",                              // another low surrogate
        std::wstring(L"\U0001F600 smile\\") + wchar_t(0xD83D) + L".bin",  // a pair's first half
        std::wstring(L"lone ") + wchar_t(0xD800) + wchar_t(0xDC00) + L".txt",  // the two lone
                                                                               // halves joined
        L"\u65e5\u672c\u8a9e/\u30d5\u30a1\u30a4\u30eb.txt",                    // other separator
    };
    for (const std::wstring& path : unlisted)
        EXPECT_EQ(Mark(path), 0) << testing::PrintToString(path);
}

// A malformed blob is refused and the manifest in place stays in use.
TEST_F(InstalledManifestTest, MalformedBlobLeavesTheManifestInPlace)
{
    Install({L"kept.txt"});
    const std::vector<uint8_t> blob = TestManifestBlob();
    std::vector<uint8_t> cut(blob.begin(), blob.end() - 1);
    EXPECT_FALSE(InstallDigestManifest(cut.data(), cut.size()));
    EXPECT_FALSE(InstallDigestManifest(nullptr, 0));
    EXPECT_EQ(Mark(L"kept.txt"), 1);
    EXPECT_EQ(Mark(kTestFileA), 0);
}

// An empty manifest lists no path at all.
TEST_F(InstalledManifestTest, EmptyManifestListsNothing)
{
    Install({});
    EXPECT_EQ(Mark(kTestFileA), 0);
    EXPECT_EQ(Mark(L""), 0);
}

// A lookup gives the index of the entry it finds and that entry's digest; each listed path has
// an index of its own; an unlisted path leaves both outputs alone.
TEST(DigestManifestTest, EntryLookupGivesIndexAndDigest)
{
    EXPECT_EQ(6u, ManifestEntryCount());
    std::set<uint32_t> indices;
    for (const wchar_t* path :
         {kTestFileA, kTestFileB, kTestFileEmpty, kTestFileLatin1, kTestFileBig}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(path)));
        uint32_t index = 99;
        CByteVector digest;
        uint64_t size = 99;
        ASSERT_TRUE(FindManifestEntry(path, index, digest, size));
        EXPECT_EQ(size, TestManifestContents(path).size());
        EXPECT_TRUE(IsListedFile(index));
        EXPECT_LT(index, 6u);
        EXPECT_TRUE(IsFirstEntryForItsPath(index));
        EXPECT_EQ(Bytes(digest), Sha512(TestManifestContents(path)));
        indices.insert(index);
    }
    EXPECT_EQ(5u, indices.size());
    uint32_t index = 99;
    CByteVector digest;
    digest.Add(7);
    EXPECT_FALSE(FindManifestEntry(L"A.txt", index, digest));
    EXPECT_EQ(99u, index);
    EXPECT_EQ(std::vector<uint8_t>({7}), Bytes(digest));
}

// Of a path listed twice only the entry a lookup finds is a first entry; an index past the end
// is none.
TEST(DigestManifestTest, LaterDuplicateIsNoFirstEntry)
{
    int firsts = 0;
    for (uint32_t index = 0; index < ManifestEntryCount(); index++)
        firsts += IsFirstEntryForItsPath(index) ? 1 : 0;
    EXPECT_EQ(5, firsts);
    EXPECT_FALSE(IsFirstEntryForItsPath(6));
    EXPECT_FALSE(IsFirstEntryForItsPath(0xFFFFFFFF));
}

// Over an installed manifest: the count, the entry of each path with its own digest, and which
// entries are first for their path, whatever order the paths were listed in.
TEST_F(InstalledManifestTest, EntriesOfAnInstalledManifest)
{
    Install({L"b.txt", L"a.txt", L"c.txt", L"a.txt"});
    EXPECT_EQ(4u, ManifestEntryCount());
    std::set<uint32_t> firsts;
    for (const auto& listed :
         {std::make_pair(L"a.txt", 2), std::make_pair(L"b.txt", 1), std::make_pair(L"c.txt", 3)}) {
        uint32_t index = 99;
        CByteVector digest;
        ASSERT_TRUE(FindManifestEntry(listed.first, index, digest));
        ASSERT_EQ(64u, digest.Size());
        EXPECT_EQ(listed.second, digest[0]);
        EXPECT_TRUE(IsFirstEntryForItsPath(index));
        firsts.insert(index);
    }
    for (uint32_t index = 0; index < 4; index++)
        EXPECT_EQ(firsts.count(index) != 0, IsFirstEntryForItsPath(index)) << index;

    Install({});
    EXPECT_EQ(0u, ManifestEntryCount());
    EXPECT_FALSE(IsFirstEntryForItsPath(0));
}

// The folder questions: a listed empty folder is one, a folder with a listed entry below it has
// entries below, and neither is a file; paths that only share a prefix, or whose next unit sorts
// before the separator, do not count as below.
TEST_F(InstalledManifestTest, FolderQuestionsAnswerFromTheListedPaths)
{
    Install({L"a\\b\\c.txt", L"ab.txt", L"a b\\x.txt", L"a.txt"},
            {L"a\\empty", L"z", L"y\\deep\\er"});
    struct CCase {
        const wchar_t* path;
        bool emptyFolder;
        bool entryBelow;
    } cases[] = {
        {L"a", false, true},           {L"a\\b", false, true}, {L"a\\b\\c.txt", false, false},
        {L"a\\empty", true, false},    {L"ab", false, false},  {L"a b", false, true},
        {L"z", true, false},           {L"y", false, true},    {L"y\\deep", false, true},
        {L"y\\deep\\er", true, false}, {L"A", false, false},   {L"a.txt", false, false},
        {L"", false, false},           {L"a\\", false, false}, {L"zz", false, false},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        EXPECT_EQ(IsListedEmptyFolder(c.path), c.emptyFolder);
        EXPECT_EQ(HasListedEntryBelow(c.path), c.entryBelow);
        uint32_t index = 0;
        CByteVector digest;
        if (c.emptyFolder) {
            EXPECT_FALSE(FindManifestEntry(c.path, index, digest));
        }
    }
    // The files' sizes add up (10, 20, 30 and 40); the folders count for nothing.
    EXPECT_EQ(ManifestFileBytes(), 100u);
    int files = 0;
    for (uint32_t index = 0; index < ManifestEntryCount(); index++)
        files += IsListedFile(index) ? 1 : 0;
    EXPECT_EQ(files, 4);
    EXPECT_FALSE(IsListedFile(ManifestEntryCount()));
}

// The largest dictionary is given when the manifest records one, 0 (an archive of stored files)
// included, and not when it records none (a caller then keeps its own rule).
TEST_F(InstalledManifestTest, LargestDictionaryWhenRecorded)
{
    Install({L"a.txt"}, {}, /*dictionary=*/3 << 20);
    uint64_t bytes = 0;
    EXPECT_TRUE(ManifestLargestDictionary(bytes));
    EXPECT_EQ(bytes, 3u << 20);
    Install({L"a.txt"}, {}, /*dictionary=*/0);
    bytes = 77;
    EXPECT_TRUE(ManifestLargestDictionary(bytes));
    EXPECT_EQ(bytes, 0u);
    Install({L"a.txt"});
    bytes = 77;
    EXPECT_FALSE(ManifestLargestDictionary(bytes));
    EXPECT_EQ(bytes, 77u);
}
