/*
 * Runs randomly mutated next headers through C7zArchiveHandler::Open and checks what comes back.
 * Seeds() builds each starting point as the packed bytes and the next header, either assembled
 * with CHeaderPieces or cut from a fixture archive. For every seed, CMutator applies one to three
 * random edits to a fresh copy of the header. Archive() then wraps the edited header back into a
 * full image, and now and then the start header is overwritten. After each Open,
 * CheckAcceptedCatalog walks any accepted catalog, the handler's error flags are tallied bit by
 * bit, and committed memory is compared before and after the whole run.
 */
#include "archive/HeaderReader.h"

#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <random>

#include "HeaderTestSupport.h"
#include "archive/7zArchiveHandler.h"
#include "archive/DescribeFolder.h"
#include "archive/HeaderFolderDecoding.h"
#include "archive/PropertyIds.h"
#include "platform/PropertyValue.h"
#include "support/FakeRandomReader.h"
#include "support/FixtureFile.h"

// Hostile headers: thousands of mutated copies of real and hand-made headers go through the
// handler's Open. Every one must end in S_OK or S_FALSE, leave the stream's references balanced,
// and an accepted catalog must be safe to use.

using namespace NArchive::N7z;

namespace {

using header_test::CBytes;
using header_test::CHeaderPieces;
using sevenzip_image::Archive;

// Ten seeds times 4000 mutations gives the 40000 tries that EXPECT_GE(tried, 40000) requires,
// unless a fatal failure stops the run early.
constexpr int kMutationsPerSeed = 4000;

// An archive cut into what lies before its next header and the next header itself, so that a
// mutated header can be put back with a correct CRC.
struct CSeed {
    // Label shown through SCOPED_TRACE, so a failure names the seed it came from.
    const char* name;
    // Bytes between the end of the start header and the start of the next header; every mutation
    // works on a fresh copy of them.
    std::vector<uint8_t> packed;
    // Next header bytes; this is what CMutator edits, and it must not be empty.
    std::vector<uint8_t> header;
    // Handed to the handler through SetHeaderFolderDecoder before Open, so encoded headers are
    // decoded with it.
    DecodeHeaderFolderFunction decoder;
    // When set, the mutations go into this plain header, stored with Copy and no CRC behind the
    // packed data, and `header` is made to describe it.
    bool mutatePlainOfEncoded = false;
};

// Reads the next-header offset and size from the start header, then slices the file: packed runs
// from kStartHeaderSize to kStartHeaderSize plus offset, and header is the size bytes after that.
CSeed SeedFromFixture(const char* name, const std::string& file, DecodeHeaderFolderFunction decoder)
{
    const std::vector<uint8_t> bytes = ReadFixture(file);
    EXPECT_GE(bytes.size(), kStartHeaderSize) << file;
    UINT64 offset = 0;
    UINT64 size = 0;
    // Starts at the highest byte and shifts each earlier byte in below it, so both fields are read
    // little-endian; for example, bytes 0x10, 0x00 … 0x00 give an offset of 16.
    for (int i = 7; i >= 0; i--) {
        offset = (offset << 8) | bytes[kNextHeaderOffsetAt + i];
        size = (size << 8) | bytes[kNextHeaderSizeAt + i];
    }
    CSeed seed{name, {}, {}, decoder};
    const auto headerStart = bytes.begin() + kStartHeaderSize + offset;
    seed.packed.assign(bytes.begin() + kStartHeaderSize, headerStart);
    seed.header.assign(headerStart, headerStart + size);
    return seed;
}

// Overwrites packed with the standard packed data followed by plain, and returns an encoded next
// header. That header describes a single Copy folder at pack position 5, just behind the five
// standard bytes, that is plain.size() long and has no digest.
std::vector<uint8_t> EncodedWithoutCrc(const std::vector<uint8_t>& plain,
                                       std::vector<uint8_t>& packed)
{
    packed = header_test::StandardPacked();
    packed.insert(packed.end(), plain.begin(), plain.end());
    CBytes next;
    next.Byte(kEncodedHeader).Append(header_test::CopyStreamsInfo(5, {plain.size()}));
    return next.Vector();
}

std::vector<CSeed> Seeds()
{
    std::vector<CSeed> seeds;
    seeds.push_back({"standard", header_test::StandardPacked(), CHeaderPieces().Build(),
                     header_test::CopyFolderDecoder});
    {
        // Names in an additional stream, attributes and times in place.
        const CBytes names = CBytes().Name(L"a").Name(L"sub").Name(L"sub/b").Name(L"e");
        // The names are appended to packed so that the additional stream at pack position 5 covers
        // exactly their bytes.
        CSeed seed{"external", header_test::StandardPacked(), {}, header_test::CopyFolderDecoder};
        seed.packed.insert(seed.packed.end(), names.Vector().begin(), names.Vector().end());
        CHeaderPieces pieces;
        pieces.beforeStreams.Byte(kAdditionalStreams)
            .Append(header_test::CopyStreamsInfo(5, {names.Size()}));
        pieces.items = CHeaderPieces::StandardItems({L"a", L"sub", L"sub/b", L"e"});
        CBytes items;
        // For four items, empty-stream bits 0x50 (01010000, high bit first) mark items 1 and 3 as
        // having no data, and empty-file bits 0x40 over those two mark only the second, "e", as an
        // empty file.
        items.Byte(kItems)
            .Number(4)
            .Property(kEmptyStreams, CBytes{0x50})
            .Property(kEmptyFiles, CBytes{0x40});
        // The names property body begins with the external byte set, so the names are taken from
        // the additional stream rather than stored inline.
        items.Property(kNames, CBytes{0x01, 0x00}).Byte(kEnd);
        pieces.items = items;
        seed.header = pieces.Build();
        seeds.push_back(seed);
    }
    {
        // packed stays empty here because EncodedWithoutCrc rebuilds it for every mutation; header
        // holds the plain header that gets mutated.
        CSeed seed{"encoded", {}, CHeaderPieces().Build(), header_test::CopyFolderDecoder};
        seed.mutatePlainOfEncoded = true;
        seeds.push_back(seed);
    }
    seeds.push_back(
        SeedFromFixture("bsdtar-copy", "bsdtar\\payload-copy.7z", header_test::CopyFolderDecoder));
    seeds.push_back(SeedFromFixture("bsdtar-lzma2", "bsdtar\\payload-lzma2.7z",
                                    header_test::LiblzmaFolderDecoder));
    seeds.push_back(SeedFromFixture("libarchive-bcj2",
                                    "libarchive\\test_read_format_7zip_bcj2_copy_lzma.7z",
                                    header_test::CopyFolderDecoder));
    seeds.push_back(SeedFromFixture("libarchive-lzma1-lzma2",
                                    "libarchive\\test_read_format_7zip_lzma1_lzma2.7z",
                                    header_test::LiblzmaFolderDecoder));
    // Encoded headers through the program's own folder decoder.
    seeds.push_back(
        SeedFromFixture("bsdtar-lzma1-decoder", "bsdtar\\payload-lzma1.7z", DecodeHeaderFolder));
    seeds.push_back(SeedFromFixture("libarchive-copy2-decoder",
                                    "libarchive\\test_read_format_7zip_copy_2.7z",
                                    DecodeHeaderFolder));
    seeds.push_back(SeedFromFixture("libarchive-packinfo-digests",
                                    "libarchive\\test_read_format_7zip_packinfo_digests.7z",
                                    header_test::CopyFolderDecoder));
    return seeds;
}

// Values that sit on the edges of the reader's limits, for counts and sizes.
const uint64_t kInterestingNumbers[] = {0,
                                        1,
                                        2,
                                        3,
                                        7,
                                        8,
                                        9,
                                        63,
                                        64,
                                        65,
                                        0x7F,
                                        0x80,
                                        0xFF,
                                        0x3FFF,
                                        0x4000,
                                        0xFFFF,
                                        0x7FFFFFFF,
                                        0x80000000,
                                        0xFFFFFFFF,
                                        0x100000000,
                                        0x3FFFFFFFFFFFFFFF,
                                        0x4000000000000000,
                                        0x8000000000000000,
                                        UINT64_MAX};

// Length of the variable-length number that starts with this byte: one plus the count of leading 1
// bits. So 0x00 gives 1, 0x80 gives 2, 0xC0 gives 3, and 0xFF gives 9.
size_t NumberLength(uint8_t first)
{
    size_t length = 1;
    for (uint8_t mask = 0x80; mask != 0 && (first & mask) != 0; mask >>= 1)
        length++;
    return length;
}

// Every choice comes from one mt19937_64 seeded in the constructor, so a run can be repeated
// exactly. The single generator is shared across all seeds, so each seed's mutations depend on
// every draw made before them.
class CMutator {
public:
    explicit CMutator(uint64_t seed) : m_random(seed) {}

    void Mutate(std::vector<uint8_t>& bytes)
    {
        // Between one and three edits per mutated header.
        const int operations = 1 + static_cast<int>(Below(3));
        for (int i = 0; i < operations; i++)
            MutateOnce(bytes);
    }

    // Returns a value in [0, bound), or 0 when bound is 0. The test also uses it directly to
    // decide when to damage the start header.
    uint64_t Below(uint64_t bound) { return bound == 0 ? 0 : m_random() % bound; }

    // Draws with equal chance from three sources: the limit values in kInterestingNumbers, small
    // counts below 300, or a random 64-bit value shifted right by 0 to 63 so that every bit length
    // shows up.
    uint64_t RandomNumber()
    {
        switch (Below(3)) {
        case 0:
            return kInterestingNumbers[Below(std::size(kInterestingNumbers))];
        case 1:
            return Below(300);
        default:
            return m_random() >> Below(64);
        }
    }

private:
    void MutateOnce(std::vector<uint8_t>& bytes)
    {
        // An empty vector has no position to pick, so the edit just adds one random byte.
        if (bytes.empty()) {
            bytes.push_back(static_cast<uint8_t>(Below(256)));
            return;
        }
        // The position for every edit except bit flips, which choose their own bits.
        const size_t at = static_cast<size_t>(Below(bytes.size()));
        switch (Below(7)) {
        case 0:  // bit flips
            // Flips one to four bits anywhere in the header, independent of at.
            for (uint64_t n = 1 + Below(4); n != 0; n--) {
                const size_t bit = static_cast<size_t>(Below(bytes.size() * 8));
                bytes[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            }
            break;
        case 1:  // truncation
            // Keeps the first at bytes; when at is 0, the header becomes empty.
            bytes.resize(at);
            break;
        case 2: {  // a number in place of the number that starts here
            // The old number's length is clipped to the bytes that remain. For example, 0xC0 at
            // the second-to-last position claims 3 bytes, but only 2 are erased.
            const size_t length = std::min(NumberLength(bytes[at]), bytes.size() - at);
            CBytes number;
            number.Number(RandomNumber());
            bytes.erase(bytes.begin() + at, bytes.begin() + at + length);
            bytes.insert(bytes.begin() + at, number.Vector().begin(), number.Vector().end());
            break;
        }
        case 3:
            bytes[at] = static_cast<uint8_t>(Below(256));
            break;
        case 4:
            bytes.insert(bytes.begin() + at, static_cast<uint8_t>(Below(256)));
            break;
        case 5:
            bytes.erase(bytes.begin() + at);
            break;
        default: {  // a slice repeated
            // Copies 1 to 16 bytes, clipped to the end of the header, and inserts them just before
            // themselves, so the slice appears twice in a row.
            const size_t length = std::min<size_t>(1 + Below(16), bytes.size() - at);
            const std::vector<uint8_t> slice(bytes.begin() + at, bytes.begin() + at + length);
            bytes.insert(bytes.begin() + at, slice.begin(), slice.end());
            break;
        }
        }
    }

    std::mt19937_64 m_random;
};

// Everything a consumer of an accepted catalog indexes must be in range.
void CheckAcceptedCatalog(NArchive::N7z::C7zArchiveHandler* handler)
{
    // An accepted catalog must keep its flat arrays consistent. Per-folder offset arrays have
    // folders + 1 entries, and each one's last entry equals the size of the flat array it indexes;
    // the other per-folder arrays have exactly folders entries.
    const CArchiveCatalog& catalog = handler->Catalog();
    const UINT32 folders = catalog.folderCount;
    const size_t items = catalog.items.size();
    if (folders != 0) {
        ASSERT_EQ(folders + 1u, catalog.folderFirstPackedStream.size());
        ASSERT_EQ(folders + 1u, catalog.folderFirstCoderSize.size());
        ASSERT_EQ(folders + 1u, catalog.folderCoderDataOffsets.size());
        ASSERT_EQ(folders, catalog.folderFinalCoder.size());
        ASSERT_EQ(folders, catalog.folderItemCounts.size());
        ASSERT_EQ(folders, catalog.folderFirstItem.size());
        // packedStreamPositions holds one more entry than there are packed streams; for example,
        // {0, 3, 8} for two streams. So the total number of streams the folders use must be
        // strictly below its size.
        ASSERT_LT(catalog.folderFirstPackedStream.back(), catalog.packedStreamPositions.size());
        ASSERT_EQ(catalog.folderFirstCoderSize.back(), catalog.coderOutputSizes.size());
        ASSERT_EQ(catalog.folderCoderDataOffsets.back(), catalog.folderCoderData.size());
    }
    ASSERT_EQ(items, catalog.itemFolder.size());
    ASSERT_TRUE(catalog.nameOffsets.empty() || catalog.nameOffsets.size() == items + 1);
    ASSERT_TRUE(catalog.antiFlags.empty() || catalog.antiFlags.size() == items);
    for (UINT32 folder = 0; folder < folders; folder++) {
        // A folder's final coder must index one of its own coders, whose count is the difference
        // between consecutive folderFirstCoderSize entries.
        ASSERT_LT(catalog.folderFinalCoder[folder],
                  catalog.folderFirstCoderSize[folder + 1] - catalog.folderFirstCoderSize[folder]);
        // Called only to run the size computation on accepted data; its result is discarded.
        catalog.FolderPackedSize(folder);
        CFolderRecord record;
        try {
            DescribeFolder(catalog, folder, record);
        } catch (...) {
            ADD_FAILURE() << "an accepted folder description threw";
        }
    }
    for (size_t i = 0; i < items; i++)
        ASSERT_TRUE(catalog.itemFolder[i] == CArchiveCatalog::kNoFolder ||
                    catalog.itemFolder[i] < folders);
    // Every property of the first items (a damaged count can make thousands of them).
    const PROPID properties[] = {kpidPath,   kpidIsDir,  kpidSize,    kpidPackSize,
                                 kpidAttrib, kpidCTime,  kpidATime,   kpidMTime,
                                 kpidCRC,    kpidIsAnti, kpidPosition};
    // At most 64 items are checked, since a damaged count can make the item list very large.
    for (UINT32 i = 0; i < items && i < 64; i++) {
        for (PROPID id : properties) {
            CPropertyValue value;
            ASSERT_EQ(S_OK, handler->GetItemProperty(i, id, &value));
        }
    }
}

// Committed bytes of the process now, and at most so far.
SIZE_T CommittedBytes(SIZE_T* peak)
{
    // The counters are zeroed and cb is set before the call; PagefileUsage and its peak report the
    // process's committed private memory.
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof(counters);
    ::GetProcessMemoryInfo(::GetCurrentProcess(),
                           reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters));
    if (peak != nullptr)
        *peak = counters.PeakPagefileUsage;
    return counters.PagefileUsage;
}

// Mutated headers (bit flips, truncations, numbers at the limits in counts and sizes, inserted,
// deleted and repeated bytes; fixed seed) give only S_OK or S_FALSE, balanced references,
// usable catalogs, and no lasting memory.
TEST(HeaderReaderRobustnessTest, MutatedHeaders)
{
    // A fixed seed makes every run try exactly the same headers.
    CMutator mutator(/*seed=*/20240604);
    int tried = 0;
    int accepted = 0;
    int flagCounts[32] = {};
    // Baseline taken before any seed is opened.
    const SIZE_T before = CommittedBytes(nullptr);
    for (const CSeed& seed : Seeds()) {
        SCOPED_TRACE(seed.name);
        ASSERT_FALSE(seed.header.empty());
        for (int i = 0; i < kMutationsPerSeed; i++) {
            // Each mutation starts from the seed's original bytes, not from the previous mutation.
            std::vector<uint8_t> header = seed.header;
            std::vector<uint8_t> packed = seed.packed;
            mutator.Mutate(header);
            // For the encoded seed, the mutated bytes become the plain header inside a Copy
            // folder, and header and packed are replaced by the encoded form.
            if (seed.mutatePlainOfEncoded)
                header = EncodedWithoutCrc(header, packed);
            std::vector<uint8_t> bytes = Archive(packed, header);
            // Now and then the start header itself points somewhere else.
            if (mutator.Below(20) == 0) {
                const UINT64 offset = mutator.RandomNumber();
                const UINT64 size = mutator.RandomNumber();
                const std::vector<uint8_t> start =
                    sevenzip_image::StartHeader(offset, size, sevenzip_image::CrcOf(header));
                // Overwrites the start of the image in place; the rest of the image stays as
                // Archive built it.
                std::copy(start.begin(), start.end(), bytes.begin());
            }
            CFakeRandomReader reader(bytes);
            HRESULT result = E_FAIL;
            {
                // The handler lives in this inner scope so that it is released before
                // reader.Balanced() is checked below.
                CComPtr<NArchive::N7z::C7zArchiveHandler> handler =
                    new NArchive::N7z::C7zArchiveHandler(1, 1);
                handler->SetHeaderFolderDecoder(seed.decoder);
                result = handler->Open(&reader, nullptr, nullptr);
                if (result == S_OK) {
                    accepted++;
                    CheckAcceptedCatalog(handler);
                }
                CPropertyValue flags;
                // Error flags are read after every Open, whether it accepted the header or not,
                // and each set bit is counted.
                handler->GetHandlerProperty(kpidErrorFlags, &flags);
                for (int bit = 0; bit < 32; bit++)
                    flagCounts[bit] += (flags.ulVal >> bit) & 1;
            }
            tried++;
            ASSERT_TRUE(result == S_OK || result == S_FALSE)
                << "mutation " << i << " gave 0x" << std::hex << result;
            ASSERT_TRUE(reader.Balanced()) << "mutation " << i;
            // An ASSERT inside CheckAcceptedCatalog only returns from that helper, so this check
            // is what stops the test.
            if (HasFatalFailure())
                return;
        }
    }
    SIZE_T peak = 0;
    const SIZE_T after = CommittedBytes(&peak);
    // Prints the tallies for bits 0, 1, 5 and 8, which are the flags 0x1, 0x2, 0x20 and 0x100.
    std::printf("[ MUTATED  ] %d mutated headers tried, %d accepted; error flags 0x1: %d, "
                "0x2: %d, 0x20: %d, 0x100: %d; committed %zu KiB before, %zu KiB after, "
                "peak %zu KiB\n",
                tried, accepted, flagCounts[0], flagCounts[1], flagCounts[5], flagCounts[8],
                before / 1024, after / 1024, peak / 1024);
    RecordProperty("MutatedHeaders", tried);
    EXPECT_GE(tried, 40000);
    // Memory still committed after all the opens must stay within 64 MiB of the baseline.
    EXPECT_LT(after, before + 64 * 1024 * 1024);
    // A header read keeps within its budget, decoders of header folders included.
    EXPECT_LT(peak, before + CHeaderReader::kDefaultMemoryBudget + 64 * 1024 * 1024);
}

}  // namespace
