#include "archive/StartHeaderSearch.h"

#include <gtest/gtest.h>

#include <cstring>

#include "HeaderTestSupport.h"
#include "support/FakeRandomReader.h"

using namespace NArchive::N7z;

namespace {

constexpr UINT64 kLimit = 0x800000;

struct CSearch {
    HRESULT result;
    UINT64 archiveStart;
    BYTE header[kStartHeaderSize];
};

// Runs the search from the reader's current position.
CSearch Search(CFakeRandomReader& reader, const UINT64* limit)
{
    CSearch search{};
    UINT64 start = 0;
    EXPECT_EQ(S_OK, reader.Seek(0, 1, &start));
    search.result = FindStartHeader(&reader, start, limit, search.header, &search.archiveStart);
    return search;
}

std::vector<uint8_t> WithArchiveAt(size_t offset, size_t trailing = 0)
{
    std::vector<uint8_t> bytes(offset, 0x55);
    const std::vector<uint8_t> archive = header_test::StandardArchive();
    bytes.insert(bytes.end(), archive.begin(), archive.end());
    bytes.insert(bytes.end(), trailing, 0x66);
    return bytes;
}

// An archive at the start is found by the first 32-byte read, without a buffered search.
TEST(StartHeaderSearchTest, FoundAtTheStartWithOneRead)
{
    CFakeRandomReader reader(header_test::StandardArchive());
    const CSearch search = Search(reader, &kLimit);
    ASSERT_EQ(S_OK, search.result);
    EXPECT_EQ(0u, search.archiveStart);
    EXPECT_EQ(1u, reader.ReadSizes().size());
    EXPECT_EQ(32u, reader.Position());
    EXPECT_EQ(0,
              std::memcmp(search.header, header_test::StandardArchive().data(), kStartHeaderSize));
}

// Archives appended at various offsets are found there; the stream stands behind the header.
TEST(StartHeaderSearchTest, FoundAtOffsets)
{
    const size_t offsets[] = {1, 31, 32, 33, 0x7FE0, 0x7FE1, 0x8000, 100000, 0x7FFFFF};
    for (size_t offset : offsets) {
        SCOPED_TRACE(offset);
        CFakeRandomReader reader(WithArchiveAt(offset));
        const CSearch search = Search(reader, &kLimit);
        ASSERT_EQ(S_OK, search.result);
        EXPECT_EQ(offset, search.archiveStart);
        EXPECT_EQ(offset + kStartHeaderSize, reader.Position());
        EXPECT_TRUE(reader.Balanced());
        for (UINT32 size : reader.ReadSizes())
            EXPECT_LE(size, 0x7FE0u);
    }
}

// The limit itself is the last offset searched; one byte more is not found.
TEST(StartHeaderSearchTest, LimitIsInclusive)
{
    CFakeRandomReader atLimit(WithArchiveAt(kLimit));
    EXPECT_EQ(S_OK, Search(atLimit, &kLimit).result);
    CFakeRandomReader beyond(WithArchiveAt(kLimit + 1));
    EXPECT_EQ(S_FALSE, Search(beyond, &kLimit).result);
    // Reads stop at the limit plus the 32 bytes of the first read.
    EXPECT_EQ(kLimit + kStartHeaderSize, beyond.BytesRead());
}

// Without a limit the search goes on to the end of the stream.
TEST(StartHeaderSearchTest, NoLimitSearchesToTheEnd)
{
    CFakeRandomReader reader(WithArchiveAt(kLimit + 5000));
    const CSearch search = Search(reader, nullptr);
    ASSERT_EQ(S_OK, search.result);
    EXPECT_EQ(kLimit + 5000, search.archiveStart);
}

// A limit of 0 accepts only an archive at the start position.
TEST(StartHeaderSearchTest, ZeroLimitChecksOnlyTheStart)
{
    const UINT64 zero = 0;
    CFakeRandomReader reader(WithArchiveAt(1));
    EXPECT_EQ(S_FALSE, Search(reader, &zero).result);
    EXPECT_EQ(1u, reader.ReadSizes().size());
}

// Signature bytes whose start header CRC does not match are passed over.
TEST(StartHeaderSearchTest, SkipsSignatureWithBadCrc)
{
    std::vector<uint8_t> decoy = header_test::StandardArchive();
    decoy.resize(kStartHeaderSize);
    decoy[kNextHeaderSizeAt] ^= 1;  // the start header CRC no longer matches
    std::vector<uint8_t> bytes(10, 0);
    bytes.insert(bytes.end(), decoy.begin(), decoy.end());
    const size_t real = bytes.size() + 3;
    const std::vector<uint8_t> rest = WithArchiveAt(3);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    CFakeRandomReader reader(bytes);
    const CSearch search = Search(reader, &kLimit);
    ASSERT_EQ(S_OK, search.result);
    EXPECT_EQ(real, search.archiveStart);
}

// The search starts where the stream stands, and offsets count from the stream's start.
TEST(StartHeaderSearchTest, StartsAtTheCurrentPosition)
{
    CFakeRandomReader reader(WithArchiveAt(700));
    ASSERT_EQ(S_OK, reader.Seek(600, 0, nullptr));
    const UINT64 limit = 100;
    const CSearch search = Search(reader, &limit);
    ASSERT_EQ(S_OK, search.result);
    EXPECT_EQ(700u, search.archiveStart);
    CFakeRandomReader late(WithArchiveAt(700));
    ASSERT_EQ(S_OK, late.Seek(599, 0, nullptr));
    EXPECT_EQ(S_FALSE, Search(late, &limit).result);
}

// Streams shorter than a start header, or without one, give S_FALSE.
TEST(StartHeaderSearchTest, NothingFound)
{
    CFakeRandomReader tiny(std::vector<uint8_t>(kStartHeaderSize - 1, kSignature[0]));
    EXPECT_EQ(S_FALSE, Search(tiny, &kLimit).result);
    CFakeRandomReader plain(std::vector<uint8_t>(100000, kSignature[0]));
    EXPECT_EQ(S_FALSE, Search(plain, &kLimit).result);
}

// Read failures come back unchanged, in the first read and in the buffered search.
TEST(StartHeaderSearchTest, ReadFailuresPassThrough)
{
    CFakeRandomReader first(WithArchiveAt(100));
    first.FailReadsAt(0, E_ACCESSDENIED);
    EXPECT_EQ(E_ACCESSDENIED, Search(first, &kLimit).result);
    CFakeRandomReader later(WithArchiveAt(100000));
    later.FailReadsAt(50000, E_ACCESSDENIED);
    EXPECT_EQ(E_ACCESSDENIED, Search(later, &kLimit).result);
}

}  // namespace
