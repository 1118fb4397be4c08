#include "archive/7zArchiveHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/SevenZipFormat.h"
#include "base/ComPtr.h"
#include "support/CodecTestData.h"
#include "support/FakeExtractSink.h"
#include "support/FakeRandomReader.h"
#include "support/FixtureFile.h"
#include "support/SolidTestArchive.h"

// Extract over archives written by independent writers: bsdtar's payload archives
// (tests/fixtures/make-bsdtar-7z.sh: items 0 to 2 hold data, 3 to 8 are empty files and folders)
// and libarchive's test-suite files.

namespace {

using ECall = CFakeExtractSink::ECall;
using CBytes = std::vector<uint8_t>;
using NArchive::N7z::C7zArchiveHandler;

constexpr UINT32 kAllItems = 0xFFFFFFFF;
constexpr UINT64 kPayloadTotal = 3000 + 13 + 3600;

CBytes Text(const std::string& text)
{
    return CBytes(text.begin(), text.end());
}

class SevenZipExtractTest : public ::testing::Test {
protected:
    void Open(const CBytes& archive)
    {
        m_reader.reset(new CFakeRandomReader(archive));
        m_handler = new C7zArchiveHandler(/*threadCount=*/2, /*memoryBudget=*/1 << 30);
        ASSERT_EQ(S_OK, m_handler->Open(m_reader.get(), nullptr, nullptr));
    }

    void OpenFixture(const std::string& relativePath) { Open(ReadFixture(relativePath)); }

    HRESULT Extract(const std::vector<UINT32>& indices)
    {
        return m_handler->Extract(indices.data(), static_cast<UINT32>(indices.size()), 0,
                                  m_sink.get());
    }
    HRESULT ExtractAll() { return m_handler->Extract(nullptr, kAllItems, 0, m_sink.get()); }

    // A fresh sink for the next call; the old one must have got all its references back.
    void ResetSink()
    {
        EXPECT_TRUE(m_sink->Balanced());
        m_sink.reset(new CFakeExtractSink);
    }

    std::vector<UINT32> OpenedIndices() const
    {
        std::vector<UINT32> indices;
        for (const CFakeExtractSink::CCall& call : m_sink->CallsOf(ECall::Open))
            indices.push_back(call.index);
        return indices;
    }
    std::vector<EExtractMode> OpenModes() const
    {
        std::vector<EExtractMode> modes;
        for (const CFakeExtractSink::CCall& call : m_sink->CallsOf(ECall::Open))
            modes.push_back(call.mode);
        return modes;
    }
    std::vector<UINT64> Totals() const
    {
        std::vector<UINT64> totals;
        for (const CFakeExtractSink::CCall& call : m_sink->CallsOf(ECall::Total))
            totals.push_back(call.amount);
        return totals;
    }
    UINT64 LastCompleted() const
    {
        const auto completed = m_sink->CallsOf(ECall::Completed);
        return completed.empty() ? 0 : completed.back().amount;
    }

    void TearDown() override
    {
        m_handler.Release();
        EXPECT_TRUE(m_sink->Balanced());
        if (m_reader) {
            EXPECT_TRUE(m_reader->Balanced());
        }
    }

    std::unique_ptr<CFakeRandomReader> m_reader;
    CComPtr<C7zArchiveHandler> m_handler;
    std::unique_ptr<CFakeExtractSink> m_sink{new CFakeExtractSink};
};

const std::vector<EItemResult> kNineOk(9, EItemResult::Ok);

// bsdtar's folder-per-file archive with one byte of item 1 ("hello, world\n", stored) changed.
CBytes PayloadCopyWithChangedReadme()
{
    CBytes archive = ReadFixture("bsdtar\\payload-copy.7z");
    const std::string readme = "hello, world\n";
    const auto at = std::search(archive.begin(), archive.end(), readme.begin(), readme.end());
    EXPECT_NE(archive.end(), at);
    if (at != archive.end())
        at[4] ^= 0x20;
    return archive;
}

}  // namespace

// Every item of bsdtar's archives, solid (one folder) or one folder per file: one sequence per
// item in catalog order, the files' bytes as written, the total and the final amount equal.
TEST_F(SevenZipExtractTest, ExtractsEveryItemOfBsdtarArchives)
{
    for (const char* file :
         {"bsdtar\\payload-copy.7z", "bsdtar\\payload-lzma1.7z", "bsdtar\\payload-lzma2.7z"}) {
        SCOPED_TRACE(file);
        ResetSink();
        OpenFixture(file);
        ASSERT_EQ(S_OK, ExtractAll());
        EXPECT_EQ(std::vector<UINT32>({0, 1, 2, 3, 4, 5, 6, 7, 8}), OpenedIndices());
        EXPECT_EQ(std::vector<EExtractMode>(9, EExtractMode::Extract), OpenModes());
        EXPECT_EQ(kNineOk, m_sink->Results());
        EXPECT_EQ(std::vector<UINT64>({kPayloadTotal}), Totals());
        EXPECT_EQ(kPayloadTotal, LastCompleted());
        EXPECT_EQ(3000u, m_sink->BytesOf(0).size());
        EXPECT_EQ(Text("hello, world\n"), m_sink->BytesOf(1));
        std::string repeat;
        for (int i = 0; i < 400; i++)
            repeat += "vellicor ";
        EXPECT_EQ(Text(repeat), m_sink->BytesOf(2));
        m_handler.Release();
    }
}

// A count of 0 calls nothing on the sink, not even ReportTotal.
TEST_F(SevenZipExtractTest, NothingRequestedCallsNothing)
{
    OpenFixture("bsdtar\\payload-lzma2.7z");
    EXPECT_EQ(S_OK, m_handler->Extract(nullptr, 0, 0, m_sink.get()));
    EXPECT_TRUE(m_sink->Calls().empty());
}

// Only the last item of a solid folder: the ones before it are decoded and passed in Skip mode,
// and the total counts them too.
TEST_F(SevenZipExtractTest, RequestedItemBehindOthersSkipsThem)
{
    OpenFixture("bsdtar\\payload-lzma2.7z");
    ASSERT_EQ(S_OK, Extract({2}));
    EXPECT_EQ(std::vector<UINT32>({0, 1, 2}), OpenedIndices());
    EXPECT_EQ(std::vector<EExtractMode>(
                  {EExtractMode::Skip, EExtractMode::Skip, EExtractMode::Extract}),
              OpenModes());
    EXPECT_EQ(std::vector<EItemResult>(3, EItemResult::Ok), m_sink->Results());
    EXPECT_EQ(std::vector<UINT64>({kPayloadTotal}), Totals());
    EXPECT_FALSE(m_sink->HasStream(0));
    EXPECT_EQ(3600u, m_sink->BytesOf(2).size());
}

// A backward step in the index list starts a new group that decodes the folder again; the
// total counts both decodings. Items without data need no decoding.
TEST_F(SevenZipExtractTest, BackwardStepDecodesAgain)
{
    OpenFixture("bsdtar\\payload-lzma2.7z");
    ASSERT_EQ(S_OK, Extract({1, 0, 5}));
    EXPECT_EQ(std::vector<UINT32>({0, 1, 0, 5}), OpenedIndices());
    EXPECT_EQ(std::vector<EExtractMode>({EExtractMode::Skip, EExtractMode::Extract,
                                         EExtractMode::Extract, EExtractMode::Extract}),
              OpenModes());
    EXPECT_EQ(std::vector<UINT64>({3013 + 3000}), Totals());
    EXPECT_EQ(std::vector<EItemResult>(4, EItemResult::Ok), m_sink->Results());
    EXPECT_EQ(3013u + 3000u, LastCompleted());
}

// A byte changed in stored data gives that item CrcError; the other folders still extract.
TEST_F(SevenZipExtractTest, ChangedStoredByteIsCrcError)
{
    Open(PayloadCopyWithChangedReadme());
    ASSERT_EQ(S_OK, ExtractAll());
    std::vector<EItemResult> expected = kNineOk;
    expected[1] = EItemResult::CrcError;
    EXPECT_EQ(expected, m_sink->Results());
}

// Damaged compressed data: every item still gets exactly one result and some fail; with the
// real sink's answer the first failure ends the whole call with it.
TEST_F(SevenZipExtractTest, DamagedCompressedDataFailsItems)
{
    for (const char* file : {"bsdtar\\payload-lzma1.7z", "bsdtar\\payload-lzma2.7z"}) {
        SCOPED_TRACE(file);
        CBytes archive = ReadFixture(file);
        for (size_t i = 40; i < 400; i++)
            archive[NArchive::N7z::kStartHeaderSize + i] ^= 0x5A;
        m_handler.Release();
        Open(archive);
        ResetSink();
        ASSERT_EQ(S_OK, ExtractAll());
        const std::vector<EItemResult> results = m_sink->Results();
        ASSERT_EQ(9u, results.size());
        EXPECT_EQ(std::vector<UINT32>({0, 1, 2, 3, 4, 5, 6, 7, 8}), OpenedIndices());
        const auto firstFailure = std::find_if(results.begin(), results.end(),
                                               [](EItemResult r) { return r != EItemResult::Ok; });
        ASSERT_NE(results.end(), firstFailure);
        for (const EItemResult result : results)
            EXPECT_TRUE(result == EItemResult::Ok || result == EItemResult::DataError ||
                        result == EItemResult::CrcError);

        ResetSink();
        m_sink->failedItemAnswer = E_FAIL;
        EXPECT_EQ(E_FAIL, ExtractAll());
        EXPECT_EQ(static_cast<size_t>(firstFailure - results.begin()) + 1,
                  m_sink->Results().size());
    }
}

// A folder whose method has no codec (bzip2, AES): its items are opened in Test mode and get
// UnsupportedMethod; other folders are still extracted.
TEST_F(SevenZipExtractTest, MethodWithoutCodecIsUnsupported)
{
    OpenFixture("libarchive\\test_read_format_7zip_bzip2.7z");
    ASSERT_EQ(S_OK, ExtractAll());
    const std::vector<EItemResult> results = m_sink->Results();
    for (const EItemResult result : results) {
        if (result != EItemResult::Ok) {
            EXPECT_EQ(EItemResult::UnsupportedMethod, result);
        }
    }
    EXPECT_NE(results.end(),
              std::find(results.begin(), results.end(), EItemResult::UnsupportedMethod));
    for (const EExtractMode mode : OpenModes())
        EXPECT_NE(EExtractMode::Skip, mode);

    m_handler.Release();
    ResetSink();
    OpenFixture("libarchive\\test_read_format_7zip_encryption_partially.7z");
    ASSERT_EQ(S_OK, ExtractAll());
    EXPECT_EQ(std::vector<EItemResult>({EItemResult::Ok, EItemResult::UnsupportedMethod}),
              m_sink->Results());
    EXPECT_EQ(std::vector<EExtractMode>({EExtractMode::Extract, EExtractMode::Test}), OpenModes());
    EXPECT_EQ(Text("foo\n"), m_sink->BytesOf(0));
}

// With a sink that offers lanes, the folders of bsdtar's folder-per-file archive are decoded side
// by side: the items without data first, to the sink itself and in order, then every file exactly
// once to one of two lanes, with its bytes and its result. The sink hears the one total and the
// whole count by the end; the lanes hear no progress. A sink that makes no lane (E_NOTIMPL) gets
// every item itself, in order.
TEST_F(SevenZipExtractTest, FoldersSideBySide)
{
    OpenFixture("bsdtar\\payload-copy.7z");
    m_sink->offersLanes = true;
    ASSERT_EQ(S_OK, ExtractAll());
    EXPECT_EQ(std::vector<UINT32>({3, 4, 5, 6, 7, 8}), OpenedIndices());
    EXPECT_EQ(std::vector<EItemResult>(6, EItemResult::Ok), m_sink->Results());
    ASSERT_EQ(2u, m_sink->Lanes().size());
    std::vector<UINT32> laneItems;
    std::map<UINT32, CBytes> bytes;
    for (const auto& lane : m_sink->Lanes()) {
        EXPECT_TRUE(lane->CallsOf(ECall::Total).empty());
        for (const CFakeExtractSink::CCall& call : lane->CallsOf(ECall::Open)) {
            laneItems.push_back(call.index);
            bytes[call.index] = lane->BytesOf(call.index);
        }
        for (const EItemResult result : lane->Results())
            EXPECT_EQ(EItemResult::Ok, result);
    }
    std::sort(laneItems.begin(), laneItems.end());
    EXPECT_EQ(std::vector<UINT32>({0, 1, 2}), laneItems);
    EXPECT_EQ(3000u, bytes[0].size());
    EXPECT_EQ(Text("hello, world\n"), bytes[1]);
    EXPECT_EQ(3600u, bytes[2].size());
    EXPECT_EQ(std::vector<UINT64>({kPayloadTotal}), Totals());
    EXPECT_EQ(kPayloadTotal, LastCompleted());

    ResetSink();
    m_sink->offersLanes = true;
    m_sink->openLaneAnswer = E_NOTIMPL;
    ASSERT_EQ(S_OK, ExtractAll());
    EXPECT_TRUE(m_sink->Lanes().empty());
    EXPECT_EQ(std::vector<UINT32>({0, 1, 2, 3, 4, 5, 6, 7, 8}), OpenedIndices());
    EXPECT_EQ(kNineOk, m_sink->Results());
}

// Folders of LZMA and LZMA2 (libarchive's test file) and of stored data decoded side by side
// give every item the bytes and the result it gets one folder after another.
TEST_F(SevenZipExtractTest, SideBySideMatchesOneAfterAnother)
{
    for (const char* file :
         {"libarchive\\test_read_format_7zip_lzma1_lzma2.7z", "bsdtar\\payload-copy.7z"}) {
        SCOPED_TRACE(file);
        ResetSink();
        OpenFixture(file);
        ASSERT_EQ(S_OK, ExtractAll());
        std::map<UINT32, std::pair<EItemResult, CBytes>> alone;
        const auto opened = m_sink->CallsOf(ECall::Open);
        for (size_t i = 0; i < opened.size(); i++)
            alone[opened[i].index] = {m_sink->Results()[i], m_sink->BytesOf(opened[i].index)};

        ResetSink();
        m_sink->offersLanes = true;
        ASSERT_EQ(S_OK, ExtractAll());
        ASSERT_FALSE(m_sink->Lanes().empty());
        std::map<UINT32, std::pair<EItemResult, CBytes>> sideBySide;
        for (const CFakeExtractSink* sink : {m_sink.get(), m_sink->Lanes()[0].get(),
                                             m_sink->Lanes().back().get()}) {
            const auto calls = sink->CallsOf(ECall::Open);
            for (size_t i = 0; i < calls.size(); i++)
                sideBySide[calls[i].index] = {sink->Results()[i], sink->BytesOf(calls[i].index)};
        }
        EXPECT_EQ(alone, sideBySide);
        m_handler.Release();
    }
}

// Side by side, a failure of one lane ends the call with it: a changed byte gives that item
// CrcError in its lane and, with the real sink's answer, the call's failure; a cancel before the
// folders leaves every lane unused; a lane that cannot be made fails the call.
TEST_F(SevenZipExtractTest, SideBySideFailuresEndTheCall)
{
    Open(PayloadCopyWithChangedReadme());
    m_sink->offersLanes = true;
    m_sink->failedItemAnswer = E_FAIL;
    EXPECT_EQ(E_FAIL, ExtractAll());
    bool heard = false;
    for (const auto& lane : m_sink->Lanes()) {
        const auto opened = lane->CallsOf(ECall::Open);
        const std::vector<EItemResult> results = lane->Results();
        for (size_t i = 0; i < opened.size() && i < results.size(); i++) {
            if (opened[i].index == 1) {
                EXPECT_EQ(EItemResult::CrcError, results[i]);
                heard = true;
            }
        }
    }
    EXPECT_TRUE(heard);

    ResetSink();
    m_sink->offersLanes = true;
    m_sink->completedAnswer = E_ABORT;
    EXPECT_EQ(E_ABORT, ExtractAll());
    for (const auto& lane : m_sink->Lanes())
        EXPECT_TRUE(lane->CallsOf(ECall::Open).empty());

    ResetSink();
    m_sink->offersLanes = true;
    m_sink->openLaneAnswer = E_OUTOFMEMORY;
    EXPECT_EQ(E_OUTOFMEMORY, ExtractAll());
}

// A cancel answered by the progress check comes back from Extract at once.
TEST_F(SevenZipExtractTest, CancelEndsTheCall)
{
    OpenFixture("bsdtar\\payload-lzma2.7z");
    m_sink->completedAnswer = E_ABORT;
    EXPECT_EQ(E_ABORT, ExtractAll());
    EXPECT_TRUE(m_sink->CallsOf(ECall::Open).empty());
}

namespace {

std::vector<CSolidTestItem> ThreeItems()
{
    std::vector<CSolidTestItem> items;
    for (int i = 0; i < 3; i++) {
        CSolidTestItem item;
        item.name = L"item" + std::to_wstring(i) + L".bin";
        item.data = codectest::RandomBytes(5000 + 700 * i, 40 + i);
        items.push_back(item);
    }
    return items;
}

}  // namespace

// A folder that ends in a data error after each of its items was complete and had its result:
// a byte after LZMA2's stream, or its end marker cut off, behind LZMA2 alone or under BCJ. No
// item carries the failure, so the result sink hears it and its answer ends the call; without a
// result sink the call ends in S_FALSE. A clean stream gives S_OK and no folder result.
TEST_F(SevenZipExtractTest, FolderErrorAfterEveryItemFailsTheCall)
{
    for (const bool bcj : {false, true}) {
        for (const EPackedEnd end :
             {EPackedEnd::Clean, EPackedEnd::TrailingByte, EPackedEnd::CutShort}) {
            SCOPED_TRACE(testing::Message() << "bcj " << bcj << " end " << static_cast<int>(end));
            CSolidTestOptions options;
            options.bcj = bcj;
            options.end = end;
            const std::vector<CSolidTestItem> items = ThreeItems();
            const CBytes archive = MakeSolidTestArchive(items, options);
            ASSERT_FALSE(archive.empty());
            for (const bool hears : {false, true}) {
                m_handler.Release();
                Open(archive);
                ResetSink();
                m_sink->hearsFolderResults = hears;
                m_sink->folderResultAnswer = E_FAIL;
                const HRESULT result = ExtractAll();
                EXPECT_EQ(std::vector<EItemResult>(3, EItemResult::Ok), m_sink->Results());
                for (UINT32 i = 0; i < 3; i++)
                    EXPECT_EQ(items[i].data, m_sink->BytesOf(i));
                const auto folderResults = m_sink->CallsOf(ECall::FolderResult);
                if (end == EPackedEnd::Clean) {
                    EXPECT_EQ(S_OK, result);
                    EXPECT_TRUE(folderResults.empty());
                } else if (hears) {
                    EXPECT_EQ(E_FAIL, result);
                    ASSERT_EQ(1u, folderResults.size());
                    EXPECT_EQ(0u, folderResults[0].index);
                    EXPECT_NE(EItemResult::Ok, folderResults[0].result);
                } else {
                    EXPECT_EQ(S_FALSE, result);
                }
            }
        }
    }
}

// A CRC error on the first, a middle or the last item of a BCJ+LZMA2 folder reaches the sink as
// that item's result and the call fails, whatever the folder's end says.
TEST_F(SevenZipExtractTest, ItemFailureIsReportedWhateverTheFolderEnd)
{
    for (const EPackedEnd end :
         {EPackedEnd::Clean, EPackedEnd::TrailingByte, EPackedEnd::CutShort}) {
        for (int wrong = 0; wrong < 3; wrong++) {
            SCOPED_TRACE(testing::Message()
                         << "end " << static_cast<int>(end) << " item " << wrong);
            CSolidTestOptions options;
            options.bcj = true;
            options.end = end;
            options.wrongCrcItem = wrong;
            m_handler.Release();
            Open(MakeSolidTestArchive(ThreeItems(), options));
            ResetSink();
            m_sink->failedItemAnswer = E_FAIL;
            m_sink->hearsFolderResults = true;
            m_sink->folderResultAnswer = E_FAIL;
            EXPECT_EQ(E_FAIL, ExtractAll());
            const std::vector<EItemResult> results = m_sink->Results();
            ASSERT_LT(static_cast<size_t>(wrong), results.size());
            EXPECT_EQ(std::vector<EItemResult>(wrong, EItemResult::Ok),
                      std::vector<EItemResult>(results.begin(), results.begin() + wrong));
            EXPECT_EQ(EItemResult::CrcError, results[wrong]);
        }
    }
}
