#include "output/DigestManifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
        L"A.txt",          L"a.TXT",     L"dir/b.bin",  L"DIR\\b.bin",    L"\\a.txt",
        L".\\a.txt",       L"a.tx",      L"a.txt ",     L"a.txt\\",       L"b.bin",
        L"",               L"empty",     L"empty.dat.", L"caf\u00c9\\men\u00fc.txt",
        L"caf\uffe9\\men\u00fc.txt",     L"caf\u01e9\\men\u00fc.txt",     L"big.bin\u0100",
    };
    for (const wchar_t* path : unlisted) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(path)));
        EXPECT_EQ(FindExpectedDigest(path).Size(), 0u);
    }
}

// A lookup gives the index of the first entry for the path with its digest; an unlisted path
// leaves both outputs alone.
TEST(DigestManifestTest, EntryLookupGivesIndexAndDigest)
{
    EXPECT_EQ(6u, ManifestEntryCount());
    const struct {
        const wchar_t* path;
        uint32_t index;
    } listed[] = {{kTestFileA, 0}, {kTestFileB, 1}, {kTestFileEmpty, 2}, {kTestFileLatin1, 3},
                  {kTestFileBig, 4}};
    for (const auto& entry : listed) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(entry.path)));
        uint32_t index = 99;
        CByteVector digest;
        ASSERT_TRUE(FindManifestEntry(entry.path, index, digest));
        EXPECT_EQ(entry.index, index);
        EXPECT_EQ(Bytes(digest), Sha512(TestManifestContents(entry.path)));
    }
    uint32_t index = 99;
    CByteVector digest;
    digest.Add(7);
    EXPECT_FALSE(FindManifestEntry(L"A.txt", index, digest));
    EXPECT_EQ(99u, index);
    EXPECT_EQ(std::vector<uint8_t>({7}), Bytes(digest));
}

// Only the first entry for a path can be found; a later duplicate and an index past the end are
// not first entries.
TEST(DigestManifestTest, LaterDuplicateIsNoFirstEntry)
{
    for (uint32_t index = 0; index < 5; index++)
        EXPECT_TRUE(IsFirstEntryForItsPath(index)) << index;
    EXPECT_FALSE(IsFirstEntryForItsPath(5));
    EXPECT_FALSE(IsFirstEntryForItsPath(6));
    EXPECT_FALSE(IsFirstEntryForItsPath(0xFFFFFFFF));
}
