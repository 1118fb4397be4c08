#include "archive/FolderSplitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/Crc32.h"
#include "base/ComPtr.h"
#include "support/FakeExtractSink.h"

namespace {

using ECall = CFakeExtractSink::ECall;
using CBytes = std::vector<uint8_t>;

CBytes Text(const char* text)
{
    return CBytes(text, text + std::char_traits<char>::length(text));
}

class FolderSplitterTest : public ::testing::Test {
protected:
    // Adds an item with data `bytes` and a CRC that matches unless told otherwise.
    UINT32 AddItem(const CBytes& bytes, bool crcDefined = true, bool crcRight = true)
    {
        CItemRecord item;
        item.size = bytes.size();
        item.hasData = true;
        item.crcDefined = crcDefined;
        item.crc = Crc32(bytes.data(), bytes.size()) ^ (crcRight ? 0u : 1u);
        m_catalog.items.push_back(item);
        m_contents.push_back(bytes);
        return static_cast<UINT32>(m_catalog.items.size() - 1);
    }

    UINT32 AddDirectory()
    {
        CItemRecord item;
        item.isDirectory = true;
        m_catalog.items.push_back(item);
        m_contents.push_back({});
        return static_cast<UINT32>(m_catalog.items.size() - 1);
    }

    // The items' bytes one after another, as a folder would decode them.
    CBytes FolderBytes() const
    {
        CBytes all;
        for (const CBytes& bytes : m_contents)
            all.insert(all.end(), bytes.begin(), bytes.end());
        return all;
    }

    CComPtr<CFolderSplitter> MakeSplitter(bool testMode = false)
    {
        return CComPtr<CFolderSplitter>(new CFolderSplitter(m_catalog, m_sink.get(), testMode,
                                                            /*checkCrc=*/true));
    }

    // Writes `bytes` in calls of `chunk` bytes, repeating each call until the splitter took all
    // of it or answered something other than S_OK; returns the last answer.
    static HRESULT WriteAll(CFolderSplitter* splitter, const CBytes& bytes, size_t chunk)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const UINT32 size = static_cast<UINT32>(std::min(chunk, bytes.size() - done));
            UINT32 processed = 0;
            const HRESULT result = splitter->Write(bytes.data() + done, size, &processed);
            done += processed;
            if (result != S_OK)
                return result;
        }
        return S_OK;
    }

    // The modes given to OpenItemOutput and PrepareItem, item by item.
    std::vector<std::pair<EExtractMode, EExtractMode>> Modes() const
    {
        std::vector<std::pair<EExtractMode, EExtractMode>> modes;
        const auto opens = m_sink->CallsOf(ECall::Open);
        const auto prepares = m_sink->CallsOf(ECall::Prepare);
        for (size_t i = 0; i < opens.size() && i < prepares.size(); i++)
            modes.push_back({opens[i].mode, prepares[i].mode});
        return modes;
    }

    // A fresh sink for the next run; the old one must have got all its references back.
    void ResetSink()
    {
        EXPECT_TRUE(m_sink->Balanced());
        m_sink.reset(new CFakeExtractSink);
    }

    void TearDown() override { EXPECT_TRUE(m_sink->Balanced()); }

    CArchiveCatalog m_catalog;
    std::vector<CBytes> m_contents;
    std::unique_ptr<CFakeExtractSink> m_sink{new CFakeExtractSink};
};

constexpr EExtractMode kExtract = EExtractMode::Extract;
constexpr EExtractMode kTest = EExtractMode::Test;
constexpr EExtractMode kSkip = EExtractMode::Skip;

}  // namespace

// However the data is cut into writes, each item gets exactly its bytes, a zero-length item in
// between is passed without data, and every item ends Ok in catalog order.
TEST_F(FolderSplitterTest, CutsDataIntoItemsWhateverTheWriteSizes)
{
    AddItem(Text("abc"));
    AddItem({});
    AddItem(Text("hello"));
    for (const size_t chunk : {1, 2, 3, 4, 8, 100}) {
        SCOPED_TRACE(chunk);
        ResetSink();
        {
            CComPtr<CFolderSplitter> splitter = MakeSplitter();
            splitter->StartGroup(0, nullptr, 3);
            ASSERT_EQ(S_OK, splitter->PassEmptyItems());
            EXPECT_EQ(S_OK, WriteAll(splitter, FolderBytes(), chunk));
            EXPECT_EQ(0u, splitter->ItemsLeft());
            EXPECT_FALSE(splitter->OutputStopped());
        }
        const auto opens = m_sink->CallsOf(ECall::Open);
        ASSERT_EQ(3u, opens.size());
        for (UINT32 i = 0; i < 3; i++)
            EXPECT_EQ(i, opens[i].index);
        EXPECT_EQ(std::vector<EItemResult>(3, EItemResult::Ok), m_sink->Results());
        EXPECT_EQ(Text("abc"), m_sink->BytesOf(0));
        EXPECT_EQ(CBytes(), m_sink->BytesOf(1));
        EXPECT_EQ(Text("hello"), m_sink->BytesOf(2));
        // Open, Prepare and Result alternate strictly, one item at a time.
        const auto& calls = m_sink->Calls();
        ASSERT_EQ(9u, calls.size());
        for (size_t i = 0; i < calls.size(); i++)
            EXPECT_EQ(static_cast<ECall>(static_cast<int>(ECall::Open) + i % 3), calls[i].call);
    }
}

// Data beyond the group's last item is refused with RESULT_WRITE_STOPPED; what the items needed
// is counted as processed.
TEST_F(FolderSplitterTest, RefusesDataAfterTheLastItem)
{
    AddItem(Text("abc"));
    AddItem(Text("de"));
    CComPtr<CFolderSplitter> splitter = MakeSplitter();
    splitter->StartGroup(0, nullptr, 2);
    const CBytes data = Text("abcdeXYZ");
    UINT32 processed = 0;
    EXPECT_EQ(RESULT_WRITE_STOPPED, splitter->Write(data.data(), 8, &processed));
    EXPECT_EQ(5u, processed);
    EXPECT_TRUE(splitter->OutputStopped());
    EXPECT_EQ(RESULT_WRITE_STOPPED, splitter->Write(data.data(), 1, &processed));
    EXPECT_EQ(0u, processed);
    EXPECT_EQ(std::vector<EItemResult>(2, EItemResult::Ok), m_sink->Results());
}

// A wrong CRC gives CrcError for that item alone; an item without a CRC is never a CRC error.
TEST_F(FolderSplitterTest, ChecksEachItemsCrc)
{
    AddItem(Text("first"));
    AddItem(Text("second"), /*crcDefined=*/true, /*crcRight=*/false);
    AddItem(Text("third"), /*crcDefined=*/false, /*crcRight=*/false);
    AddItem(Text("fourth"));
    CComPtr<CFolderSplitter> splitter = MakeSplitter();
    splitter->StartGroup(0, nullptr, 4);
    EXPECT_EQ(S_OK, WriteAll(splitter, FolderBytes(), 7));
    EXPECT_EQ(std::vector<EItemResult>(
                  {EItemResult::Ok, EItemResult::CrcError, EItemResult::Ok, EItemResult::Ok}),
              m_sink->Results());
}

// The sink's failure on a failed item stops the writing and comes back from Write.
TEST_F(FolderSplitterTest, SinkFailureStopsWriting)
{
    AddItem(Text("first"), true, false);
    AddItem(Text("second"));
    m_sink->failedItemAnswer = E_FAIL;
    CComPtr<CFolderSplitter> splitter = MakeSplitter();
    splitter->StartGroup(0, nullptr, 2);
    const CBytes data = FolderBytes();
    UINT32 processed = 0;
    EXPECT_EQ(E_FAIL, splitter->Write(data.data(), static_cast<UINT32>(data.size()), &processed));
    EXPECT_EQ(5u, processed);
    EXPECT_EQ(std::vector<EItemResult>({EItemResult::CrcError}), m_sink->Results());
}

// With a requested list, the items before and between requested ones are passed in Skip mode
// without a stream and still get their results; only requested ones count as items left.
TEST_F(FolderSplitterTest, SkipsItemsThatAreNotRequested)
{
    AddItem(Text("aa"));
    AddItem(Text("bbb"));
    AddItem(Text("c"));
    AddItem(Text("dddd"));
    const UINT32 requested[] = {1, 3};
    CComPtr<CFolderSplitter> splitter = MakeSplitter();
    splitter->StartGroup(0, requested, 2);
    EXPECT_EQ(S_OK, WriteAll(splitter, FolderBytes(), 3));
    EXPECT_EQ(0u, splitter->ItemsLeft());
    const std::vector<std::pair<EExtractMode, EExtractMode>> expected = {
        {kSkip, kSkip}, {kExtract, kExtract}, {kSkip, kSkip}, {kExtract, kExtract}};
    EXPECT_EQ(expected, Modes());
    EXPECT_FALSE(m_sink->HasStream(0));
    EXPECT_FALSE(m_sink->HasStream(2));
    EXPECT_EQ(Text("bbb"), m_sink->BytesOf(1));
    EXPECT_EQ(Text("dddd"), m_sink->BytesOf(3));
    EXPECT_EQ(std::vector<EItemResult>(4, EItemResult::Ok), m_sink->Results());
}

// Flushing ends the open item with the result and opens the rest as corrupted: files in Test
// mode, directories still in Extract mode.
TEST_F(FolderSplitterTest, FlushEndsTheRestWithTheResult)
{
    AddItem(Text("complete"));
    AddItem(Text("partial"));
    AddDirectory();
    AddItem(Text("never"));
    CComPtr<CFolderSplitter> splitter = MakeSplitter();
    splitter->StartGroup(0, nullptr, 4);
    const CBytes data = Text("completepar");
    UINT32 processed = 0;
    EXPECT_EQ(S_OK, splitter->Write(data.data(), static_cast<UINT32>(data.size()), &processed));
    EXPECT_EQ(S_OK, splitter->Flush(EItemResult::DataError));
    EXPECT_EQ(0u, splitter->ItemsLeft());
    EXPECT_EQ(std::vector<EItemResult>({EItemResult::Ok, EItemResult::DataError,
                                        EItemResult::DataError, EItemResult::DataError}),
              m_sink->Results());
    const std::vector<std::pair<EExtractMode, EExtractMode>> expected = {
        {kExtract, kExtract}, {kExtract, kExtract}, {kExtract, kExtract}, {kTest, kTest}};
    EXPECT_EQ(expected, Modes());
    EXPECT_EQ(Text("par"), m_sink->BytesOf(1));
}

// A stream that takes less than offered is offered the rest again, and the CRC covers exactly
// the accepted bytes; a stream that takes nothing stops the write with S_OK and what went; a
// failing stream's result comes back.
TEST_F(FolderSplitterTest, PartialAndFailingItemStreams)
{
    AddItem(Text("0123456789"));
    m_sink->streamMaxPerCall = 3;
    {
        CComPtr<CFolderSplitter> splitter = MakeSplitter();
        splitter->StartGroup(0, nullptr, 1);
        UINT32 processed = 0;
        EXPECT_EQ(S_OK, splitter->Write(FolderBytes().data(), 10, &processed));
        EXPECT_EQ(10u, processed);
        EXPECT_EQ(std::vector<EItemResult>({EItemResult::Ok}), m_sink->Results());
        EXPECT_EQ(Text("0123456789"), m_sink->BytesOf(0));
    }

    ResetSink();
    m_sink->streamMaxPerCall = 0;
    {
        CComPtr<CFolderSplitter> splitter = MakeSplitter();
        splitter->StartGroup(0, nullptr, 1);
        UINT32 processed = 1;
        EXPECT_EQ(S_OK, splitter->Write(FolderBytes().data(), 10, &processed));
        EXPECT_EQ(0u, processed);
        EXPECT_TRUE(m_sink->Results().empty());
    }

    ResetSink();
    m_sink->streamFails = true;
    m_sink->streamAnswer = E_ACCESSDENIED;
    CComPtr<CFolderSplitter> splitter = MakeSplitter();
    splitter->StartGroup(0, nullptr, 1);
    UINT32 processed = 1;
    EXPECT_EQ(E_ACCESSDENIED, splitter->Write(FolderBytes().data(), 10, &processed));
    EXPECT_EQ(0u, processed);
}

// While a CRC is computed the item's stream gets at most 1 MiB per call; without one it gets
// whatever came.
TEST_F(FolderSplitterTest, CrcCheckedDataGoesInPiecesOfOneMebibyte)
{
    CBytes big(3 * 0x100000 + 5);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<uint8_t>(i * 31 + i / 4099);
    AddItem(big);
    AddItem(big, /*crcDefined=*/false);
    CComPtr<CFolderSplitter> splitter = MakeSplitter();
    splitter->StartGroup(0, nullptr, 2);
    EXPECT_EQ(S_OK, WriteAll(splitter, FolderBytes(), FolderBytes().size()));
    EXPECT_EQ(0x100000u, m_sink->LargestWriteOf(0));
    EXPECT_EQ(big.size(), m_sink->LargestWriteOf(1));
    EXPECT_EQ(big, m_sink->BytesOf(0));
    EXPECT_EQ(std::vector<EItemResult>(2, EItemResult::Ok), m_sink->Results());
}

// In test mode requested items are opened in Test mode and still checked; an Extract item the
// sink gives no stream for is prepared in Skip mode, a directory stays in Extract mode.
TEST_F(FolderSplitterTest, TestModeAndMissingStreams)
{
    AddItem(Text("abc"), true, false);
    AddDirectory();
    {
        CComPtr<CFolderSplitter> splitter = MakeSplitter(/*testMode=*/true);
        splitter->StartGroup(0, nullptr, 2);
        EXPECT_EQ(S_OK, WriteAll(splitter, FolderBytes(), 10));
        EXPECT_EQ(std::vector<EItemResult>({EItemResult::CrcError, EItemResult::Ok}),
                  m_sink->Results());
        const std::vector<std::pair<EExtractMode, EExtractMode>> expected = {{kTest, kTest},
                                                                             {kTest, kTest}};
        EXPECT_EQ(expected, Modes());
    }

    ResetSink();
    m_sink->giveStreams = false;
    CComPtr<CFolderSplitter> splitter = MakeSplitter();
    splitter->StartGroup(0, nullptr, 2);
    EXPECT_EQ(S_OK, WriteAll(splitter, FolderBytes(), 10));
    const std::vector<std::pair<EExtractMode, EExtractMode>> expected = {{kExtract, kSkip},
                                                                         {kExtract, kExtract}};
    EXPECT_EQ(expected, Modes());
}

// A failing OpenItemOutput comes back from Write before any byte is taken.
TEST_F(FolderSplitterTest, OpenFailureComesBack)
{
    AddItem(Text("abc"));
    m_sink->failOpenIndex = 0;
    m_sink->failOpenAnswer = E_ABORT;
    CComPtr<CFolderSplitter> splitter = MakeSplitter();
    splitter->StartGroup(0, nullptr, 1);
    UINT32 processed = 7;
    EXPECT_EQ(E_ABORT, splitter->Write(FolderBytes().data(), 3, &processed));
    EXPECT_EQ(0u, processed);
    EXPECT_TRUE(m_sink->Results().empty());
}
