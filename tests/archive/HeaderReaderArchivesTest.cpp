/*
 * Opens 7z fixture archives through C7zArchiveHandler over an in-memory reader and checks the
 * catalog it builds and the item properties it answers against tables of expected items. Each
 * CArchiveRow ties a fixture file to its expected items and, optionally, to the folder each item
 * should land in. CheckCatalog checks the catalog's shape, and CheckItems asks the handler for
 * path, size, directory flag, CRC, attributes, modification time and anti flag, item by item. The
 * same rows run once with liblzma decoding encoded headers, once through the handler's own
 * decoder, and once behind 1000 filler bytes. Refused archives are checked for result, error flags
 * and an empty item list, and most runs end by checking that the reader got back every reference
 * it gave out.
 */
#include "archive/HeaderReader.h"

#include <gtest/gtest.h>

#include <string>

#include "HeaderTestSupport.h"
#include "archive/7zArchiveHandler.h"
#include "archive/PropertyIds.h"
#include "platform/PropertyValue.h"
#include "support/FakeRandomReader.h"
#include "support/FixtureFile.h"

// Archives written by independent writers: bsdtar (tests/fixtures/make-bsdtar-7z.sh) and the
// 7z files of libarchive's own test suite. The expected items are what bsdtar lists and
// extracts from them (names, sizes, modes, modification times), with CRC-32s of the extracted
// data.

namespace {

// One item as the handler should answer it. The tables list items in catalog order, so entry i is
// checked against handler item i.
struct CExpectedItem {
    const wchar_t* path;  // '\' separated, as the handler answers
    UINT64 size;
    // CheckItems compares this only when size is non-zero. A zero-size item must answer VT_EMPTY
    // for kpidCRC, so the 0 given for empty items is never compared.
    UINT32 crc;       // of the data; only items with data have one
    // Also decides the directory flag: CheckItems treats (mode & 0170000) == 040000 as a
    // directory, so kDir755 = 040755 gives 040000 and counts as a directory.
    UINT32 mode;      // Unix mode bsdtar restores
    // Compared with the kpidMTime FILETIME, rebuilt as dwHighDateTime << 32 | dwLowDateTime.
    UINT64 modified;  // FILETIME
    // How the attributes carry the mode: in their high half (with bit 0x8000), not at all
    // (Windows attributes only; bsdtar then makes a mode up), or there are no attributes.
    enum EAttributes { kUnixMode, kWindowsOnly, kNoAttributes } attributes = kUnixMode;
};

// Unix type and permission bits in octal. With kUnixMode, the handler's attribute value must carry
// exactly these bits in its high 16 bits.
constexpr UINT32 kFile644 = 0100644;
constexpr UINT32 kFile666 = 0100666;
constexpr UINT32 kFile664 = 0100664;
constexpr UINT32 kDir755 = 040755;
constexpr UINT32 kLink755 = 0120755;                // bsdtar shows 0777 for the link, as Linux does
constexpr UINT64 kPayloadTime = 0x1d710b41567c980;  // 2021-03-04 05:06:07 UTC
constexpr UINT64 kJan2 = 0x19db2a80040d680;

// The three bsdtar rows share this table: the five files come first, then the four directories.
const CExpectedItem kPayloadItems[] = {
    {L"bin\\data.bin", 3000, 0xCFE4601E, kFile644, kPayloadTime},
    {L"docs\\readme.txt", 13, 0xF4247453, kFile644, kPayloadTime},
    {L"docs\\repeat.txt", 3600, 0x02BE7EA5, kFile644, kPayloadTime},
    {L"docs\\zero.dat", 0, 0, kFile644, kPayloadTime},
    {L"empty.txt", 0, 0, kFile644, kPayloadTime},
    {L"docs\\empty-dir", 0, 0, kDir755, kPayloadTime},
    {L"empty-top", 0, 0, kDir755, kPayloadTime},
    {L"docs", 0, 0, kDir755, kPayloadTime},
    {L"bin", 0, 0, kDir755, kPayloadTime},
};

// Shared by Copy2 and Lzma1Solid, which hold the same items but keep them in four folders or in
// one.
const CExpectedItem kFourFilesAndDir[] = {
    {L"dir1\\file1", 13, 0x8B473190, kFile644, kJan2}, {L"file2", 26, 0x35B13E21, kFile644, kJan2},
    {L"file3", 39, 0x8F695E33, kFile644, kJan2},       {L"file4", 52, 0x4EDBDC84, kFile644, kJan2},
    {L"dir1", 0, 0, kDir755, 0x19dcb04230f1680},
};

// Used by Lzma1AndLzma2, whose row puts the first four files in folder 0 and the four z-files in
// folder 1.
const CExpectedItem kEightFilesAndDir[] = {
    {L"dir1\\file1", 13, 0x8B473190, kFile644, kJan2},
    {L"file2", 26, 0x35B13E21, kFile644, kJan2},
    {L"file3", 39, 0x8F695E33, kFile644, kJan2},
    {L"file4", 52, 0x4EDBDC84, kFile644, kJan2},
    {L"dir1\\zfile1", 13, 0x8B473190, kFile644, 0x19de104c6a01680},
    {L"zfile2", 26, 0x35B13E21, kFile644, 0x19de104c6a01680},
    {L"zfile3", 39, 0x8F695E33, kFile644, 0x19de104c6a01680},
    {L"zfile4", 52, 0x4EDBDC84, kFile644, 0x19de104c6a01680},
    {L"dir1", 0, 0, kDir755, 0x19dcb04230f1680},
};

const CExpectedItem kEmptyFile[] = {{L"empty", 0, 0, kFile644, kJan2}};
// kWindowsOnly: attributes are answered, but their high half must be 0 and bit 0x8000 clear, so
// kFile666 is never compared.
const CExpectedItem kCopyFile[] = {
    {L"file1", 60, 0x0FDE1DAA, kFile666, kJan2, CExpectedItem::kWindowsOnly}};
// No attributes at all, so kpidAttrib must be VT_EMPTY. The row gives no folder map, so no folder
// layout is checked.
const CExpectedItem kTwoDigests[] = {
    {L"a.txt", 4, 0x77F85D95, kFile666, 0x1d5b6dcf4989b80, CExpectedItem::kNoAttributes},
    {L"b.txt", 4, 0x4C261FE1, kFile666, 0x1d5b6dcf4989b80, CExpectedItem::kNoAttributes},
};
const CExpectedItem kSymbolicName[] = {
    {L"file1", 32, 0x2F6E9FD6, kFile644, kJan2},
    {L"symlinkfile", 5, 0x9EE760E5, kLink755, kJan2},  // the link's target is its data
};
const CExpectedItem kPartiallyEncrypted[] = {
    {L"bar_unencrypted.txt", 4, 0x7E3265A8, kFile664, 0x1ceb0869ad3c880},
    // bsdtar cannot decrypt it; both files hold "foo\n".
    {L"bar_encrypted.txt", 4, 0x7E3265A8, kFile664, 0x1ceb086a921e480},
};
const CExpectedItem kLzmaFile[] = {{L"file1", 2844, 0xDDFC1CE5, kFile644, 0x1cca9ecc2a6f780}};

// One fixture archive. `items` points to itemCount expected items, and `name` serves both as the
// test-name suffix and as the trace label.
struct CArchiveRow {
    const char* name;
    const char* file;
    const CExpectedItem* items;
    size_t itemCount;
    std::vector<UINT32> itemFolders;  // per item; empty: not checked
    // Compared only when itemFolders is non-empty.
    UINT32 folderCount;
};

// Lets gtest print a parameter by its name in failure output.
void PrintTo(const CArchiveRow& row, std::ostream* out)
{
    *out << row.name;
}

// The itemFolder value of items without data, such as empty files and directories.
constexpr UINT32 kNone = CArchiveCatalog::kNoFolder;

// Takes the table by array reference so that N fills itemCount and always matches the table's
// length.
template <size_t N>
CArchiveRow Row(const char* name, const char* file, const CExpectedItem (&items)[N],
                std::vector<UINT32> folders, UINT32 folderCount)
{
    return CArchiveRow{name, file, items, N, std::move(folders), folderCount};
}

const CArchiveRow kArchives[] = {
    // bsdtar stores every file of the copy method in a folder of its own, and the others solid.
    Row("BsdtarCopy", "bsdtar\\payload-copy.7z", kPayloadItems,
        {0, 1, 2, kNone, kNone, kNone, kNone, kNone, kNone}, 3),
    Row("BsdtarLzma1", "bsdtar\\payload-lzma1.7z", kPayloadItems,
        {0, 0, 0, kNone, kNone, kNone, kNone, kNone, kNone}, 1),
    Row("BsdtarLzma2", "bsdtar\\payload-lzma2.7z", kPayloadItems,
        {0, 0, 0, kNone, kNone, kNone, kNone, kNone, kNone}, 1),
    Row("EmptyFile", "libarchive\\test_read_format_7zip_empty_file.7z", kEmptyFile, {kNone}, 0),
    Row("Copy", "libarchive\\test_read_format_7zip_copy.7z", kCopyFile, {0}, 1),
    Row("Copy2", "libarchive\\test_read_format_7zip_copy_2.7z", kFourFilesAndDir,
        {0, 1, 2, 3, kNone}, 4),
    Row("PackInfoDigests", "libarchive\\test_read_format_7zip_packinfo_digests.7z", kTwoDigests, {},
        0),
    Row("SymbolicName", "libarchive\\test_read_format_7zip_symbolic_name.7z", kSymbolicName, {}, 0),
    Row("PartiallyEncrypted", "libarchive\\test_read_format_7zip_encryption_partially.7z",
        kPartiallyEncrypted, {0, 1}, 2),
    Row("Lzma1Solid", "libarchive\\test_read_format_7zip_lzma1_2.7z", kFourFilesAndDir,
        {0, 0, 0, 0, kNone}, 1),
    Row("Lzma1AndLzma2", "libarchive\\test_read_format_7zip_lzma1_lzma2.7z", kEightFilesAndDir,
        {0, 0, 0, 0, 1, 1, 1, 1, kNone}, 2),
    Row("Lzma1", "libarchive\\test_read_format_7zip_lzma1.7z", kLzmaFile, {0}, 1),
    Row("Lzma2", "libarchive\\test_read_format_7zip_lzma2.7z", kLzmaFile, {0}, 1),
};

// Checks for no error flags, no unsupported-feature warning, the expected item count and, when
// given, the item-to-folder map. It then walks the items with data to check their folder order.
void CheckCatalog(const CArchiveRow& row, const CArchiveCatalog& catalog)
{
    EXPECT_EQ(0u, catalog.ErrorFlags());
    EXPECT_FALSE(catalog.unsupportedFeatureWarning);
    ASSERT_EQ(row.itemCount, catalog.items.size());
    if (!row.itemFolders.empty()) {
        EXPECT_EQ(row.itemFolders, catalog.itemFolder);
        EXPECT_EQ(row.folderCount, catalog.folderCount);
    }
    // Items with data follow their folders in order, and each folder's first item is its own.
    UINT32 previous = 0;
    // Items without data are skipped because their folder is kNone. For BsdtarCopy, items 0 to 2
    // give folders 0, 1 and 2, which never decrease, and folderFirstItem of each folder may not
    // lie after the item.
    for (UINT32 i = 0; i < catalog.items.size(); i++) {
        const UINT32 folder = catalog.itemFolder[i];
        if (!catalog.items[i].hasData)
            continue;
        // Asserted before folderFirstItem is indexed with it.
        ASSERT_NE(kNone, folder);
        EXPECT_GE(folder, previous);
        EXPECT_LE(catalog.folderFirstItem[folder], i);
        previous = folder;
    }
}

// Checks every item's properties through the handler, which answers them from `catalog`.
void CheckItems(const CArchiveRow& row, NArchive::N7z::C7zArchiveHandler* handler)
{
    // `value` is reused for every property. Only the path call is asserted to succeed; the other
    // calls are judged by the type or value checks that follow them.
    for (UINT32 i = 0; i < row.itemCount; i++) {
        const CExpectedItem& expected = row.items[i];
        SCOPED_TRACE(i);
        const bool isDirectory = (expected.mode & 0170000) == 040000;
        CPropertyValue value;
        ASSERT_EQ(S_OK, handler->GetItemProperty(i, kpidPath, &value));
        ASSERT_EQ(VT_BSTR, value.vt);
        EXPECT_EQ(std::wstring(expected.path), std::wstring(value.bstrVal));
        handler->GetItemProperty(i, kpidSize, &value);
        EXPECT_EQ(expected.size, value.uhVal.QuadPart);
        handler->GetItemProperty(i, kpidIsDir, &value);
        EXPECT_EQ(isDirectory ? VARIANT_TRUE : VARIANT_FALSE, value.boolVal);
        handler->GetItemProperty(i, kpidCRC, &value);
        // Only items with data carry a CRC, so an empty file must answer VT_EMPTY here.
        if (expected.size != 0) {
            ASSERT_EQ(VT_UI4, value.vt);
            EXPECT_EQ(expected.crc, value.ulVal);
        } else {
            EXPECT_EQ(VT_EMPTY, value.vt);
        }
        handler->GetItemProperty(i, kpidAttrib, &value);
        // For kUnixMode, kFile644 must come back as value.ulVal >> 16 == 0100644 with 0x8000 set.
        // For kWindowsOnly, the high half must be 0 with 0x8000 clear. In both cases the directory
        // attribute follows the mode's type bits.
        if (expected.attributes == CExpectedItem::kNoAttributes) {
            EXPECT_EQ(VT_EMPTY, value.vt);
        } else {
            ASSERT_EQ(VT_UI4, value.vt);
            const bool unix = expected.attributes == CExpectedItem::kUnixMode;
            EXPECT_EQ(unix ? expected.mode : 0, value.ulVal >> 16);
            EXPECT_EQ(unix, (value.ulVal & 0x8000) != 0);
            EXPECT_EQ(isDirectory, (value.ulVal & FILE_ATTRIBUTE_DIRECTORY) != 0);
        }
        handler->GetItemProperty(i, kpidMTime, &value);
        ASSERT_EQ(VT_FILETIME, value.vt);
        EXPECT_EQ(expected.modified, (static_cast<UINT64>(value.filetime.dwHighDateTime) << 32) |
                                         value.filetime.dwLowDateTime);
        // None of these fixtures holds an anti item, so every item must answer VARIANT_FALSE.
        handler->GetItemProperty(i, kpidIsAnti, &value);
        EXPECT_EQ(VARIANT_FALSE, value.boolVal);
    }
}

class HeaderReaderArchivesTest : public ::testing::TestWithParam<CArchiveRow> {};

// The handler, with liblzma standing in for the folder decoder of encoded headers, reads the
// catalog the writer wrote and answers the item properties from it.
TEST_P(HeaderReaderArchivesTest, ReadsCatalog)
{
    const CArchiveRow& row = GetParam();
    CFakeRandomReader reader(ReadFixture(row.file));
    CComPtr<NArchive::N7z::C7zArchiveHandler> handler = new NArchive::N7z::C7zArchiveHandler(1, 1);
    // Encoded headers go to liblzma instead of the handler's own folder decoder.
    // OpenWithTheFolderDecoder runs the same rows without this.
    handler->SetHeaderFolderDecoder(header_test::LiblzmaFolderDecoder);
    ASSERT_EQ(S_OK, handler->Open(&reader, nullptr, nullptr));
    const CArchiveCatalog& catalog = handler->Catalog();
    CheckCatalog(row, catalog);
    CheckItems(row, handler);
    // DescribeFolder must not throw for any folder the catalog counts.
    for (UINT32 folder = 0; folder < catalog.folderCount; folder++) {
        CFolderRecord record;
        EXPECT_NO_THROW(DescribeFolder(catalog, folder, record));
    }
    // Releasing the handler first drops its hold on the reader, so Balanced can then check that
    // every reference was returned.
    handler.Release();
    EXPECT_TRUE(reader.Balanced());
}

// Names each instance after its row, so a failure shows the archive's name rather than an index.
INSTANTIATE_TEST_SUITE_P(Archives, HeaderReaderArchivesTest, ::testing::ValuesIn(kArchives),
                         [](const ::testing::TestParamInfo<CArchiveRow>& info) {
                             return std::string(info.param.name);
                         });

// Through the program's own folder decoder, plain and encoded headers alike.
TEST(HeaderReaderArchivesHandlerTest, OpenWithTheFolderDecoder)
{
    for (const CArchiveRow& row : kArchives) {
        SCOPED_TRACE(row.name);
        CFakeRandomReader reader(ReadFixture(row.file));
        CComPtr<NArchive::N7z::C7zArchiveHandler> handler = new NArchive::N7z::C7zArchiveHandler(1,
                                                                                                 1);
        ASSERT_EQ(S_OK, handler->Open(&reader, nullptr, nullptr));
        CheckCatalog(row, handler->Catalog());
        CheckItems(row, handler);
        handler.Release();
        EXPECT_TRUE(reader.Balanced());
    }
}

// The same holds behind 1000 bytes of something else, found by the signature search.
TEST(HeaderReaderArchivesHandlerTest, FoundBehindAProgram)
{
    // Puts 1000 bytes of 0x90 ahead of the archive, so the signature has to be searched for
    // instead of read at offset 0.
    std::vector<uint8_t> bytes(1000, 0x90);
    const std::vector<uint8_t> archive = ReadFixture("bsdtar\\payload-copy.7z");
    bytes.insert(bytes.end(), archive.begin(), archive.end());
    CFakeRandomReader reader(bytes);
    CComPtr<NArchive::N7z::C7zArchiveHandler> handler = new NArchive::N7z::C7zArchiveHandler(1, 1);
    // The search limit handed to Open, far beyond the 1000-byte offset.
    const UINT64 limit = 0x800000;
    ASSERT_EQ(S_OK, handler->Open(&reader, &limit, nullptr));
    // archiveStart is where the signature was found. dataStart is 32 bytes later, after the fixed
    // start header: 1000 + 32 = 1032.
    EXPECT_EQ(1000u, handler->Catalog().archiveStart);
    EXPECT_EQ(1032u, handler->Catalog().dataStart);
    // kArchives[0] is the BsdtarCopy row for this same fixture, so its items must still answer
    // unchanged.
    CheckItems(kArchives[0], handler);
}

// An errorFlags of 0 means Open must give S_OK. Any other value means S_FALSE with exactly those
// flags reported.
struct CRefusedRow {
    const char* name;
    const char* file;
    UINT32 errorFlags;
};

void PrintTo(const CRefusedRow& row, std::ostream* out)
{
    *out << row.name;
}

class HeaderReaderRefusedArchivesTest : public ::testing::TestWithParam<CRefusedRow> {};

// Archives that are empty, damaged, or hide their header behind a method without codec.
TEST_P(HeaderReaderRefusedArchivesTest, ResultAndFlags)
{
    const CRefusedRow& row = GetParam();
    CFakeRandomReader reader(ReadFixture(row.file));
    CComPtr<NArchive::N7z::C7zArchiveHandler> handler = new NArchive::N7z::C7zArchiveHandler(1, 1);
    const HRESULT result = handler->Open(&reader, nullptr, nullptr);
    EXPECT_EQ(row.errorFlags == 0 ? S_OK : S_FALSE, result);
    CPropertyValue flags;
    handler->GetHandlerProperty(kpidErrorFlags, &flags);
    EXPECT_EQ(row.errorFlags, flags.ulVal);
    // Starts at 99 so that a handler leaving the count untouched fails the check.
    UINT32 count = 99;
    handler->GetItemCount(&count);
    EXPECT_EQ(0u, count);
    handler.Release();
    EXPECT_TRUE(reader.Balanced());
}

// EmptyArchive opens with S_OK and no flags, yet like the others answers zero items.
const CRefusedRow kRefused[] = {
    {"EmptyArchive", "libarchive\\test_read_format_7zip_empty_archive.7z", 0},
    {"Malformed", "libarchive\\test_read_format_7zip_malformed.7z", kErrorFlagIsNotArchive},
    {"Malformed2", "libarchive\\test_read_format_7zip_malformed2.7z", kErrorFlagIsNotArchive},
    {"EncryptedHeader", "libarchive\\test_read_format_7zip_encryption_header.7z",
     kErrorFlagUnsupportedFeature},
};

INSTANTIATE_TEST_SUITE_P(Archives, HeaderReaderRefusedArchivesTest, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<CRefusedRow>& info) {
                             return std::string(info.param.name);
                         });

// Archives whose folders use methods without codec still have readable headers.
TEST(HeaderReaderArchivesHandlerTest, UnsupportedFolderMethodsStillList)
{
    // Their folder methods have no codec here, yet each archive must open with one item in one
    // folder.
    const char* files[] = {"libarchive\\test_read_format_7zip_encryption.7z",
                           "libarchive\\test_read_format_7zip_deflate.7z",
                           "libarchive\\test_read_format_7zip_bzip2.7z"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        CFakeRandomReader reader(ReadFixture(file));
        CComPtr<NArchive::N7z::C7zArchiveHandler> handler = new NArchive::N7z::C7zArchiveHandler(1,
                                                                                                 1);
        ASSERT_EQ(S_OK, handler->Open(&reader, nullptr, nullptr));
        EXPECT_EQ(1u, handler->Catalog().items.size());
        EXPECT_EQ(1u, handler->Catalog().folderCount);
    }
}

}  // namespace
