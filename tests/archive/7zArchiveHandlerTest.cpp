/*
 * Tests the 7z archive handler through its COM-style interface. Each test builds an archive image
 * with the header_test helpers, or uses the standard one, and opens it through a fake reader that
 * counts references. Item and handler properties are read into one shared property value and then
 * checked. TearDown releases the handler before it asks the reader whether every reference was
 * given back.
 */
#include "archive/7zArchiveHandler.h"

#include <gtest/gtest.h>

#include "HeaderTestSupport.h"
#include "archive/PropertyIds.h"
#include "platform/PropertyValue.h"
#include "platform/SystemInfo.h"
#include "support/FakeRandomReader.h"

using namespace NArchive::N7z;

namespace {

using header_test::CBytes;
using header_test::CHeaderPieces;
using NArchive::N7z::C7zArchiveHandler;
using sevenzip_image::Archive;

// Item and Handler return the same m_value, so a reference they return is valid only until the
// next query.
class C7zArchiveHandlerTest : public ::testing::Test {
protected:
    // Opens `bytes` in a fresh handler; the reader outlives the handler.
    HRESULT Open(const std::vector<uint8_t>& bytes)
    {
        m_reader.reset(new CFakeRandomReader(bytes));
        // Fixed figures keep these tests independent of the machine; TakesMachineFigures checks
        // the default constructor instead.
        m_handler = new C7zArchiveHandler(/*threadCount=*/3, /*memoryBudget=*/1234);
        return m_handler->Open(m_reader.get(), nullptr, nullptr);
    }

    void TearDown() override
    {
        // Releasing first lets the handler drop its stream reference before Balanced is checked;
        // in the other order a held reference would fail the check.
        m_handler.Release();
        // Tests that never go through Open leave m_reader null.
        if (m_reader) {
            EXPECT_TRUE(m_reader->Balanced());
        }
    }

    CPropertyValue& Item(UINT32 index, PROPID id)
    {
        // Clearing first means a VT_EMPTY result shows that the handler set nothing, not that an
        // older value was left over.
        m_value.Clear();
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a reference.
        EXPECT_EQ(S_OK, m_handler->GetItemProperty(index, id, &m_value));
        return m_value;
    }
    CPropertyValue& Handler(PROPID id)
    {
        m_value.Clear();
        EXPECT_EQ(S_OK, m_handler->GetHandlerProperty(id, &m_value));
        return m_value;
    }

    std::unique_ptr<CFakeRandomReader> m_reader;
    CComPtr<C7zArchiveHandler> m_handler;
    CPropertyValue m_value;
};

// Returns an empty text for a non-string value, so the caller's comparison also fails. The length
// comes from SysStringLen, so embedded zeros are kept.
std::wstring Text(const CPropertyValue& value)
{
    EXPECT_EQ(VT_BSTR, value.vt);
    if (value.vt != VT_BSTR)
        return L"";
    return std::wstring(value.bstrVal, ::SysStringLen(value.bstrVal));
}

// A fresh handler has no items and reports "not an archive" only.
TEST_F(C7zArchiveHandlerTest, FreshHandlerReportsNotAnArchive)
{
    m_handler = new C7zArchiveHandler();
    // The 99 sentinel shows that GetItemCount really writes the count.
    UINT32 count = 99;
    EXPECT_EQ(S_OK, m_handler->GetItemCount(&count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(VT_UI4, Handler(kpidErrorFlags).vt);
    EXPECT_EQ(kErrorFlagIsNotArchive, m_value.ulVal);
    EXPECT_EQ(VT_EMPTY, Handler(kpidWarningFlags).vt);
    EXPECT_EQ(VT_EMPTY, Handler(kpidMainSubfile).vt);
    EXPECT_EQ(VT_EMPTY, Handler(kpidPath).vt);
}

// Thread count and memory budget come from the machine at creation.
TEST_F(C7zArchiveHandlerTest, TakesMachineFigures)
{
    m_handler = new C7zArchiveHandler();
    EXPECT_EQ(GetProcessorCount(), m_handler->ThreadCount());
    UINT64 size = 0;
    // The budget is 17/32 of the machine's memory, divided first: 8589934592 / 32 * 17 =
    // 4563402752. When the size cannot be read, 0x80000000 is expected.
    const UINT64 expected = GetMemorySize(size) ? size / 32 * 17 : 0x80000000;
    EXPECT_EQ(expected, m_handler->MemoryBudget());
    EXPECT_EQ(4u, m_handler->CrcSize());
}

// The standard archive opens with four items and the properties the header gives.
TEST_F(C7zArchiveHandlerTest, ItemProperties)
{
    ASSERT_EQ(S_OK, Open(header_test::StandardArchive()));
    EXPECT_EQ(0u, Handler(kpidErrorFlags).ulVal);
    EXPECT_EQ(VT_EMPTY, Handler(kpidWarningFlags).vt);
    UINT32 count = 0;
    m_handler->GetItemCount(&count);
    // ASSERT stops the test here, so the loop below never indexes past the items.
    ASSERT_EQ(4u, count);

    EXPECT_EQ(L"a.txt", Text(Item(0, kpidPath)));
    EXPECT_EQ(L"sub", Text(Item(1, kpidPath)));
    EXPECT_EQ(L"sub\\b.txt", Text(Item(2, kpidPath)));
    EXPECT_EQ(L"e.txt", Text(Item(3, kpidPath)));

    const bool directories[] = {false, true, false, false};
    const UINT64 sizes[] = {3, 0, 2, 0};
    for (UINT32 i = 0; i < 4; i++) {
        // Tags each failure in the loop with the item index.
        SCOPED_TRACE(i);
        EXPECT_EQ(VT_BOOL, Item(i, kpidIsDir).vt);
        EXPECT_EQ(directories[i] ? VARIANT_TRUE : VARIANT_FALSE, m_value.boolVal);
        EXPECT_EQ(VT_UI8, Item(i, kpidSize).vt);
        EXPECT_EQ(sizes[i], m_value.uhVal.QuadPart);
        EXPECT_EQ(VT_FILETIME, Item(i, kpidMTime).vt);
        EXPECT_EQ(0x01D00000u, m_value.filetime.dwHighDateTime);
        // Every modification time shares one high word, and its low word equals the item's index.
        EXPECT_EQ(i, m_value.filetime.dwLowDateTime);
        EXPECT_EQ(VT_UI4, Item(i, kpidAttrib).vt);
        // 0x10 is FILE_ATTRIBUTE_DIRECTORY and 0x20 is FILE_ATTRIBUTE_ARCHIVE.
        EXPECT_EQ(directories[i] ? 0x10u : 0x20u, m_value.ulVal);
        EXPECT_EQ(VT_BOOL, Item(i, kpidIsAnti).vt);
        EXPECT_EQ(VARIANT_FALSE, m_value.boolVal);
        EXPECT_EQ(VT_EMPTY, Item(i, kpidCTime).vt);
        EXPECT_EQ(VT_EMPTY, Item(i, kpidATime).vt);
        EXPECT_EQ(VT_EMPTY, Item(i, kpidPosition).vt);
        // A raw property id the handler does not know also gives VT_EMPTY, not an error.
        EXPECT_EQ(VT_EMPTY, Item(i, 4).vt);
    }
    EXPECT_EQ(VT_UI4, Item(0, kpidCRC).vt);
    // Only items with data have a CRC: item 0 holds "abc" (size 3) and item 2 holds "de" (size 2).
    EXPECT_EQ(sevenzip_image::CrcOf(sevenzip_image::Bytes("abc")), m_value.ulVal);
    EXPECT_EQ(VT_UI4, Item(2, kpidCRC).vt);
    EXPECT_EQ(sevenzip_image::CrcOf(sevenzip_image::Bytes("de")), m_value.ulVal);
    EXPECT_EQ(VT_EMPTY, Item(1, kpidCRC).vt);
    EXPECT_EQ(VT_EMPTY, Item(3, kpidCRC).vt);
}

// Only a folder's first item reports the packed size; items without a folder report 0.
TEST_F(C7zArchiveHandlerTest, PackedSizeOnFirstItemOfFolder)
{
    ASSERT_EQ(S_OK, Open(header_test::StandardArchive()));
    EXPECT_EQ(VT_UI8, Item(0, kpidPackSize).vt);
    EXPECT_EQ(5u, m_value.uhVal.QuadPart);
    EXPECT_EQ(VT_EMPTY, Item(1, kpidPackSize).vt);  // a folder inside the run of folder 0
    EXPECT_EQ(VT_EMPTY, Item(2, kpidPackSize).vt);
    // Item 3 is an empty file outside any folder; it still reports VT_UI8, with the value 0.
    EXPECT_EQ(VT_UI8, Item(3, kpidPackSize).vt);
    EXPECT_EQ(0u, m_value.uhVal.QuadPart);
}

// The open handler holds the stream and the catalog's offsets; Close gives both up.
TEST_F(C7zArchiveHandlerTest, CloseReleasesStreamAndCatalog)
{
    ASSERT_EQ(S_OK, Open(header_test::StandardArchive()));
    EXPECT_EQ(m_reader.get(), m_handler->Stream());
    // The handler holds exactly one reference; the fixture's unique_ptr is not a COM reference.
    EXPECT_EQ(1u, m_reader->RefCount());
    // The packed data starts right after the 32-byte 7z signature header.
    EXPECT_EQ(32u, m_handler->Catalog().dataStart);
    EXPECT_EQ(S_OK, m_handler->Close());
    EXPECT_TRUE(m_reader->Balanced());
    UINT32 count = 9;
    m_handler->GetItemCount(&count);
    EXPECT_EQ(0u, count);
    EXPECT_EQ(kErrorFlagIsNotArchive, Handler(kpidErrorFlags).ulVal);
}

// Directories without attributes in the header report no attributes; no times, no times.
TEST_F(C7zArchiveHandlerTest, MissingPropertiesAreEmpty)
{
    CHeaderPieces pieces;
    // Replaces the standard item records with four items and no names, times or attributes. The
    // empty-stream bits 0x50 (01010000, read from the high bit) mark items 1 and 3.
    pieces.items = CBytes{};
    pieces.items.Byte(kItems).Number(4).Property(kEmptyStreams, CBytes{0x50}).Byte(kEnd);
    ASSERT_EQ(S_OK, Open(Archive(header_test::StandardPacked(), pieces.Build())));
    EXPECT_EQ(VT_EMPTY, Item(1, kpidAttrib).vt);
    EXPECT_EQ(VT_EMPTY, Item(1, kpidMTime).vt);
    EXPECT_EQ(VT_EMPTY, Item(1, kpidPath).vt);  // no names in the catalog
    EXPECT_EQ(VT_BOOL, Item(1, kpidIsDir).vt);
    EXPECT_EQ(VARIANT_TRUE, m_value.boolVal);
    // Item 3 is an empty stream with no empty-file bit, so it counts as a directory.
    EXPECT_EQ(VARIANT_TRUE, Item(3, kpidIsDir).boolVal);  // no empty-file bits: a directory
}

// Paths of 16383 units and more with their terminator are not given out.
TEST_F(C7zArchiveHandlerTest, OverlongPathsAreEmpty)
{
    CHeaderPieces pieces;
    pieces.items = CHeaderPieces::StandardItems(
        {std::wstring(16382, L'x'), std::wstring(16383, L'y'), L"b", L"e"});
    ASSERT_EQ(S_OK, Open(Archive(header_test::StandardPacked(), pieces.Build())));
    EXPECT_EQ(16382u, Text(Item(0, kpidPath)).size());
    EXPECT_EQ(VT_EMPTY, Item(1, kpidPath).vt);
    EXPECT_EQ(L"b", Text(Item(2, kpidPath)));
}

// Anti bits reach the items they belong to; others are no anti-items.
TEST_F(C7zArchiveHandlerTest, AntiItems)
{
    CHeaderPieces pieces;
    pieces.items = CBytes{};
    pieces.items.Byte(kItems).Number(4).Property(kEmptyStreams, CBytes{0x50});
    // Anti bits cover only the empty-stream items, in their order, so 0x40 (01000000) marks the
    // second of them, item 3.
    pieces.items.Property(kAntiItems, CBytes{0x40}).Byte(kEnd);  // second empty item: item 3
    ASSERT_EQ(S_OK, Open(Archive(header_test::StandardPacked(), pieces.Build())));
    EXPECT_EQ(VARIANT_FALSE, Item(1, kpidIsAnti).boolVal);
    EXPECT_EQ(VARIANT_TRUE, Item(3, kpidIsAnti).boolVal);
    EXPECT_EQ(VARIANT_FALSE, Item(0, kpidIsAnti).boolVal);
}

// Creation, access times and start positions come from their own properties.
TEST_F(C7zArchiveHandlerTest, OtherTimeLikeProperties)
{
    CHeaderPieces pieces;
    pieces.items = CBytes{};
    pieces.items.Byte(kItems).Number(4).Property(kEmptyStreams, CBytes{0x50});
    CBytes partial;  // defined for items 0 and 2 only
    // 0x00 says not every item is defined, 0xA0 (10100000) marks items 0 and 2, and 0x00 says the
    // values follow inline, one 64-bit value for each defined item.
    partial.Byte(0x00).Byte(0xA0).Byte(0x00).U64(0x1111).U64(0x2222);
    pieces.items.Property(kCreatedTimes, partial)
        .Property(kAccessedTimes, partial)
        .Property(kStartPositions, partial);
    pieces.items.Byte(kEnd);
    ASSERT_EQ(S_OK, Open(Archive(header_test::StandardPacked(), pieces.Build())));
    for (PROPID id : {kpidCTime, kpidATime}) {
        EXPECT_EQ(VT_FILETIME, Item(0, id).vt);
        EXPECT_EQ(0x1111u, m_value.filetime.dwLowDateTime);
        EXPECT_EQ(VT_EMPTY, Item(1, id).vt);
        EXPECT_EQ(0x2222u, Item(2, id).filetime.dwLowDateTime);
    }
    EXPECT_EQ(VT_UI8, Item(2, kpidPosition).vt);
    // The start position is given as VT_UI8, and only for items the property marks as defined.
    EXPECT_EQ(0x2222u, m_value.uhVal.QuadPart);
    EXPECT_EQ(VT_EMPTY, Item(3, kpidPosition).vt);
}

// A damaged next header CRC leaves the headers-error bit without the not-an-archive bit, and
// the handler holds no stream.
TEST_F(C7zArchiveHandlerTest, FailedOpenKeepsFlagsAndDropsStream)
{
    std::vector<uint8_t> bytes = header_test::StandardArchive();
    // Flipping the last byte damages the next header, so its CRC check fails.
    bytes.back() ^= 0xFF;
    // A damaged header is not a stream failure, so Open gives S_FALSE and reports the damage
    // through the error flags.
    EXPECT_EQ(S_FALSE, Open(bytes));
    EXPECT_EQ(kErrorFlagHeadersError, Handler(kpidErrorFlags).ulVal);
    EXPECT_EQ(nullptr, m_handler->Stream());
    EXPECT_TRUE(m_reader->Balanced());
    UINT32 count = 9;
    m_handler->GetItemCount(&count);
    EXPECT_EQ(0u, count);
}

// A handler can be opened again; the second Open starts from a closed state.
TEST_F(C7zArchiveHandlerTest, ReopenAfterFailure)
{
    std::vector<uint8_t> bad = header_test::StandardArchive();
    bad.back() ^= 0xFF;
    EXPECT_EQ(S_FALSE, Open(bad));
    // A local reader, separate from the fixture's, so its balance can be checked after Close;
    // TearDown checks the first reader.
    CFakeRandomReader good(header_test::StandardArchive());
    EXPECT_EQ(S_OK, m_handler->Open(&good, nullptr, nullptr));
    EXPECT_EQ(0u, Handler(kpidErrorFlags).ulVal);
    m_handler->Close();
    EXPECT_TRUE(good.Balanced());
}

// Stream failures while opening come back unchanged.
TEST_F(C7zArchiveHandlerTest, StreamFailuresPassThrough)
{
    m_reader.reset(new CFakeRandomReader(header_test::StandardArchive()));
    // One handler opened twice on the same reader, first with failing seeks, then with a failing
    // read.
    m_handler = new C7zArchiveHandler(1, 1);
    m_reader->FailSeeks(E_ACCESSDENIED);
    EXPECT_EQ(E_ACCESSDENIED, m_handler->Open(m_reader.get(), nullptr, nullptr));
    // S_OK turns seek failures off again, so the second Open gets as far as the read.
    m_reader->FailSeeks(S_OK);
    m_reader->FailReadsAt(40, HRESULT_FROM_WIN32(ERROR_READ_FAULT));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_READ_FAULT),
              m_handler->Open(m_reader.get(), nullptr, nullptr));
    EXPECT_EQ(nullptr, m_handler->Stream());
}

// A next header that the file promises but cannot deliver gives S_FALSE.
TEST_F(C7zArchiveHandlerTest, ShortNextHeaderRead)
{
    std::vector<uint8_t> bytes = header_test::StandardArchive();
    const std::vector<uint8_t> full = bytes;
    // The reader holds one byte less than it claims, so the size checks pass but reading the next
    // header comes up short.
    m_reader.reset(new CFakeRandomReader(std::vector<uint8_t>(full.begin(), full.end() - 1)));
    m_reader->SetReportedLength(full.size());
    m_handler = new C7zArchiveHandler(1, 1);
    EXPECT_EQ(S_FALSE, m_handler->Open(m_reader.get(), nullptr, nullptr));
    // A short read gives S_FALSE without any error flag.
    EXPECT_EQ(0u, Handler(kpidErrorFlags).ulVal);
}

// The open sink is held only during Open and is not called.
TEST_F(C7zArchiveHandlerTest, OpenSinkIsHeldOnlyDuringOpen)
{
    // The sink lives on the stack and Release never deletes, so the counters stay readable after
    // Open.
    class COpenSink : public IArchiveOpenSink {
    public:
        STDMETHODIMP QueryInterface(REFIID, void** out) override
        {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
        STDMETHODIMP_(ULONG) Release() override { return --references; }
        STDMETHODIMP ReportOpenTotal(const UINT64*, const UINT64*) override
        {
            calls++;
            return S_OK;
        }
        STDMETHODIMP ReportOpenCompleted(const UINT64*, const UINT64*) override
        {
            calls++;
            return S_OK;
        }
        ULONG references = 0;
        int calls = 0;
    };
    COpenSink sink;
    m_reader.reset(new CFakeRandomReader(header_test::StandardArchive()));
    m_handler = new C7zArchiveHandler(1, 1);
    EXPECT_EQ(S_OK, m_handler->Open(m_reader.get(), nullptr, &sink));
    // Zero after Open means every AddRef was matched by a Release before Open returned.
    EXPECT_EQ(0u, sink.references);
    EXPECT_EQ(0, sink.calls);
}

// The property tables are empty.
TEST_F(C7zArchiveHandlerTest, NoPropertyTables)
{
    m_handler = new C7zArchiveHandler(1, 1);
    UINT32 count = 5;
    // Sentinel 5 shows that the count is written as 0.
    EXPECT_EQ(S_OK, m_handler->GetItemPropertyCount(&count));
    EXPECT_EQ(0u, count);
    count = 5;
    EXPECT_EQ(S_OK, m_handler->GetHandlerPropertyCount(&count));
    EXPECT_EQ(0u, count);
    BSTR name = nullptr;
    PROPID id = 0;
    VARTYPE kind = 0;
    // The tables are empty, so even index 0 gives E_NOTIMPL.
    EXPECT_EQ(E_NOTIMPL, m_handler->GetItemPropertyInfo(0, &name, &id, &kind));
    EXPECT_EQ(E_NOTIMPL, m_handler->GetHandlerPropertyInfo(0, &name, &id, &kind));
}

// QueryInterface answers IArchiveHandler and IUnknown with the same face.
TEST_F(C7zArchiveHandlerTest, QueryInterface)
{
    m_handler = new C7zArchiveHandler(1, 1);
    void* unknown = nullptr;
    void* handler = nullptr;
    ASSERT_EQ(S_OK, m_handler->QueryInterface(IID_IUnknown, &unknown));
    ASSERT_EQ(S_OK, m_handler->QueryInterface(IArchiveHandler::kId, &handler));
    // Both queries give the same pointer, and each successful query added a reference, so each
    // result is released.
    EXPECT_EQ(unknown, handler);
    static_cast<IUnknown*>(unknown)->Release();
    static_cast<IUnknown*>(handler)->Release();
    void* other = nullptr;
    // An interface the handler does not implement gives E_NOINTERFACE.
    EXPECT_EQ(E_NOINTERFACE, m_handler->QueryInterface(IStreamCoder::kId, &other));
}

}  // namespace
