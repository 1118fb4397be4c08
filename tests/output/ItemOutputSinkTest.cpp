#include "output/ItemOutputSink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "archive/PropertyIds.h"
#include "base/ComPtr.h"
#include "output/DigestManifest.h"
#include "output/ItemPath.h"
#include "output/ManifestWriter.h"
#include "output/Sha512Digest.h"
#include "platform/PropertyValue.h"
#include "support/FakeUnknown.h"
#include "support/NoPropertyLists.h"
#include "support/TempDirFixture.h"
#include "support/TestManifest.h"
#include "support/WideText.h"

namespace {

constexpr FILETIME kItemTime = {0x12345600, 0x01D70000};
constexpr FILETIME kDefaultTime = {0x00ABCD00, 0x01C00000};

// What the fake handler answers for one item. A property left unset answers VT_EMPTY.
struct CFakeItem {
    bool hasPath = true;
    std::wstring path;
    bool pathIsNumber = false;  // answer the path as VT_UI4 instead of text
    bool hasAttributes = false;
    UINT32 attributes = 0;
    bool isDirectory = false;
    bool isAnti = false;
    bool hasTime = true;
    FILETIME time = kItemTime;
    // The declared size (kpidSize); unset: the size the manifest in force lists for the path
    // (0 when it lists none), as an archive made for that manifest declares.
    std::optional<UINT64> size;
    bool sizeIsNumber32 = false;  // answer the size as VT_UI4
};

// An archive handler that only answers item properties from a table; it can fail one property.
class CFakeHandler : public CNoPropertyLists<CFakeUnknown<IArchiveHandler>> {
public:
    std::vector<CFakeItem> items;
    PROPID failingProperty = kpidNoProperty;
    HRESULT failure = E_OUTOFMEMORY;

    STDMETHODIMP Open(IRandomReader*, const UINT64*, IArchiveOpenSink*) override { return E_FAIL; }
    STDMETHODIMP Close() override { return S_OK; }
    STDMETHODIMP GetItemCount(UINT32* count) override
    {
        *count = static_cast<UINT32>(items.size());
        return S_OK;
    }
    STDMETHODIMP GetItemProperty(UINT32 index, PROPID propId, PROPVARIANT* out) override
    {
        CPropertyValue value;
        if (propId == failingProperty)
            return failure;
        const CFakeItem& item = items.at(index);
        switch (propId) {
        case kpidPath:
            if (item.pathIsNumber)
                value.SetUInt32(7);
            else if (item.hasPath)
                value.SetText(CWideString(item.path.c_str()));
            break;
        case kpidAttrib:
            if (item.hasAttributes)
                value.SetUInt32(item.attributes);
            break;
        case kpidIsDir:
            value.SetBool(item.isDirectory);
            break;
        case kpidIsAnti:
            value.SetBool(item.isAnti);
            break;
        case kpidMTime:
            if (item.hasTime)
                value.SetFileTime(item.time);
            break;
        case kpidSize: {
            UINT64 size = 0;
            uint32_t entry = 0;
            CByteVector digest;
            if (item.size)
                size = *item.size;
            else
                FindManifestEntry(ManifestPathOf(CWideString(item.path.c_str())), entry, digest,
                                  size);
            if (item.sizeIsNumber32)
                value.SetUInt32(static_cast<UINT32>(size));
            else
                value.SetUInt64(size);
            break;
        }
        default:
            break;
        }
        return value.MoveTo(out);
    }
    STDMETHODIMP Extract(const UINT32*, UINT32, INT32, IArchiveExtractSink*) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetHandlerProperty(PROPID, PROPVARIANT*) override { return S_OK; }
};

class ItemOutputSinkTest : public CTempDirFixture {
protected:
    void SetUp() override
    {
        CTempDirFixture::SetUp();
        m_sink = new CItemOutputSink;
        m_sinkReference = m_sink;
        m_sink->Init(&m_handler, CWideString(Dir().c_str()), CWideString(L"Default"), &kDefaultTime,
                     /*defaultAttributes=*/0);
    }

    void TearDown() override
    {
        m_stream.Release();
        m_sinkReference.Release();
        EXPECT_TRUE(m_handler.Balanced());
        InstallTestManifest();
        CTempDirFixture::TearDown();
    }

    // Makes the manifest list `files` (item path, contents) for this test; the next run of the
    // sink (Reinit) sees it.
    void InstallManifest(const std::vector<std::pair<std::wstring, std::vector<uint8_t>>>& files)
    {
        std::vector<CManifestItem> items;
        for (const auto& file : files) {
            CManifestItem item;
            NManifestFormat::AppendPathBytes(file.first.data(), file.first.size(), item.path);
            CSha512Digest digest;
            uint32_t length = 0;
            ASSERT_TRUE(digest.Start() && digest.Update(file.second.data(), file.second.size()) &&
                        digest.Finish(item.digest, length));
            item.size = file.second.size();
            items.push_back(item);
        }
        const uint8_t seed[NManifestFormat::kSeedSize] = {7};
        std::vector<uint8_t> blob;
        std::string error;
        ASSERT_TRUE(WriteManifestBlob(items, seed, /*largestDictionary=*/std::nullopt, blob, error))
            << error;
        ASSERT_TRUE(InstallDigestManifest(blob.data(), blob.size()));
        Reinit();
    }

    UINT32 AddItem(const CFakeItem& item)
    {
        m_handler.items.push_back(item);
        return static_cast<UINT32>(m_handler.items.size() - 1);
    }

    static CFakeItem File(const std::wstring& path)
    {
        CFakeItem item;
        item.path = path;
        return item;
    }
    static CFakeItem Folder(const std::wstring& path)
    {
        CFakeItem item;
        item.path = path;
        item.isDirectory = true;
        return item;
    }

    // Opens item `index` in `mode`; the stream it gave (if any) is kept in m_stream.
    HRESULT Open(UINT32 index, EExtractMode mode = EExtractMode::Extract)
    {
        m_stream.Release();
        HRESULT result = m_sink->OpenItemOutput(index, m_stream.Receive(), mode);
        if (result == S_OK)
            result = m_sink->PrepareItem(mode);
        return result;
    }

    // Writes `bytes` to the stream given for the item in progress.
    void WriteData(const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE(m_stream);
        UINT32 processed = 0;
        ASSERT_EQ(S_OK,
                  m_stream->Write(bytes.data(), static_cast<UINT32>(bytes.size()), &processed));
        ASSERT_EQ(bytes.size(), processed);
    }

    // Extracts a file item with the manifest's contents for its path; returns the item result's
    // answer.
    HRESULT ExtractFile(UINT32 index, const std::vector<uint8_t>& bytes)
    {
        const HRESULT opened = Open(index);
        if (opened != S_OK)
            return opened;
        WriteData(bytes);
        m_stream.Release();
        return m_sink->ReportItemResult(EItemResult::Ok);
    }

    // Names below the test folder, recursively, folders with a trailing backslash.
    std::vector<std::wstring> Entries(const std::wstring& below = L"") const
    {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW data;
        const std::wstring pattern = Dir() + L"\\" + below + L"*";
        HANDLE find = ::FindFirstFileW(pattern.c_str(), &data);
        if (find == INVALID_HANDLE_VALUE)
            return names;
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                names.push_back(below + name + L"\\");
                for (const std::wstring& inner : Entries(below + name + L"\\"))
                    names.push_back(inner);
            } else {
                names.push_back(below + name);
            }
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
        return names;
    }

    static FILETIME WriteTimeOf(const std::wstring& path)
    {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        EXPECT_TRUE(::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
        return data.ftLastWriteTime;
    }

    static bool SameTime(const FILETIME& a, const FILETIME& b)
    {
        return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
    }

    // Starts a new run on the same sink and folder.
    void Reinit()
    {
        m_stream.Release();
        m_sink->Init(&m_handler, CWideString(Dir().c_str()), CWideString(L"Default"), &kDefaultTime,
                     /*defaultAttributes=*/0);
    }

    CFakeHandler m_handler;
    CItemOutputSink* m_sink = nullptr;
    CComPtr<IArchiveExtractSink> m_sinkReference;
    CComPtr<ISequentialWriter> m_stream;
};

}  // namespace

// A file in a sub-folder: the folder is made, the bytes land, the time and then the attributes
// (read-only included) are applied only when the item ends.
TEST_F(ItemOutputSinkTest, ExtractsFileWithFoldersTimeAndAttributes)
{
    CFakeItem item = File(kTestFileB);
    item.hasAttributes = true;
    item.attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    const UINT32 index = AddItem(item);
    ASSERT_EQ(S_OK, Open(index));
    EXPECT_EQ(std::vector<std::wstring>({L"dir\\", L"dir\\b.bin"}), Entries());
    WriteData(TestManifestContents(kTestFileB));
    m_stream.Release();
    EXPECT_EQ(0u, ::GetFileAttributesW(PathOf(L"dir\\b.bin").c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(S_OK, m_sink->ReportItemResult(EItemResult::Ok));

    EXPECT_EQ(TestManifestContents(kTestFileB), ReadWholeFile(PathOf(L"dir\\b.bin")));
    EXPECT_TRUE(SameTime(kItemTime, WriteTimeOf(PathOf(L"dir\\b.bin"))));
    const DWORD attributes = ::GetFileAttributesW(PathOf(L"dir\\b.bin").c_str());
    EXPECT_EQ(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN,
              attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_TRUE(m_sink->Message().IsEmpty());
    EXPECT_FALSE(m_sink->DataError());
}

// Slashes and backslashes both separate folders; existing folders are accepted; the file's full
// path keeps the separators as the item gave them.
TEST_F(ItemOutputSinkTest, FoldersOnTheWayAcceptBothSeparators)
{
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"x").c_str(), nullptr));
    const UINT32 folder = AddItem(Folder(L"x/y\\z"));
    ASSERT_EQ(S_OK, Open(folder));
    EXPECT_FALSE(m_stream);
    EXPECT_EQ(S_OK, m_sink->ReportItemResult(EItemResult::Ok));
    EXPECT_EQ(std::vector<std::wstring>({L"x\\", L"x\\y\\", L"x\\y\\z\\"}), Entries());
    EXPECT_TRUE(SameTime(kItemTime, WriteTimeOf(PathOf(L"x\\y\\z"))));
}

// A folder named again and again (an archive of many unnamed folder items) is taken once: it
// keeps the first item's time, and every repeat ends well.
TEST_F(ItemOutputSinkTest, RepeatedFolderItemIsTakenOnce)
{
    for (int i = 0; i < 3; i++) {
        CFakeItem item = Folder(L"d/e");
        item.time = {static_cast<DWORD>(0x11111111 + i), 0x01C11111};
        ASSERT_EQ(S_OK, Open(AddItem(item)));
        EXPECT_EQ(S_OK, m_sink->ReportItemResult(EItemResult::Ok));
    }
    EXPECT_EQ(std::vector<std::wstring>({L"d\\", L"d\\e\\"}), Entries());
    EXPECT_TRUE(SameTime(FILETIME{0x11111111, 0x01C11111}, WriteTimeOf(PathOf(L"d\\e"))));
    ASSERT_EQ(S_OK, ExtractFile(AddItem(File(kTestFileB)), TestManifestContents(kTestFileB)));
    EXPECT_TRUE(m_sink->Message().IsEmpty());
}

// A directory item gets its time at once and its attributes only at the end of the item.
TEST_F(ItemOutputSinkTest, DirectoryAttributesComeAtTheEnd)
{
    CFakeItem item = Folder(L"ro");
    item.hasAttributes = true;
    item.attributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN;
    const UINT32 index = AddItem(item);
    ASSERT_EQ(S_OK, Open(index));
    EXPECT_TRUE(SameTime(kItemTime, WriteTimeOf(PathOf(L"ro"))));
    EXPECT_EQ(0u, ::GetFileAttributesW(PathOf(L"ro").c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(S_OK, m_sink->ReportItemResult(EItemResult::Ok));
    EXPECT_NE(0u, ::GetFileAttributesW(PathOf(L"ro").c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

// Without a path the item is named "Default"; without a time it gets the archive's time.
TEST_F(ItemOutputSinkTest, DefaultsForMissingPathAndTime)
{
    CFakeItem item = Folder(L"");
    item.hasPath = false;
    item.hasTime = false;
    const UINT32 index = AddItem(item);
    ASSERT_EQ(S_OK, Open(index));
    EXPECT_EQ(S_OK, m_sink->ReportItemResult(EItemResult::Ok));
    EXPECT_EQ(std::vector<std::wstring>({L"Default\\"}), Entries());
    EXPECT_TRUE(SameTime(kDefaultTime, WriteTimeOf(PathOf(L"Default"))));
}

// Paths that could leave the folder or reach something other than a plain file or folder are
// refused before anything is created, deleted or opened, as files and as folders.
TEST_F(ItemOutputSinkTest, HostilePathsAreRefused)
{
    MakeFile(L"victim", {1, 2, 3});
    for (const wchar_t* path : {L"..\\x",
                                L"a/../../x",
                                L"..",
                                L"a\\..",
                                L"a/b/../victim",
                                L"../victim",
                                L"\\victim",
                                L"/victim",
                                L"C:\\x",
                                L"\\\\server\\share\\x",
                                L"//?/C:/x",
                                L"\\\\.\\x",
                                L"victim:stream",
                                L"a\\CON",
                                L"nul.txt",
                                L"COM1",
                                L"lpt9.log",
                                L"victim.",
                                L"victim ",
                                L"x..\\y",
                                L"a//b"}) {
        for (const bool isDirectory : {false, true}) {
            SCOPED_TRACE(testing::PrintToString(std::wstring(path)));
            Reinit();
            CFakeItem item = File(path);
            item.isDirectory = isDirectory;
            EXPECT_EQ(E_FAIL, Open(AddItem(item)));
            EXPECT_FALSE(m_stream);
            EXPECT_EQ(L"Can not open output file", Str(m_sink->Message()));
            EXPECT_FALSE(m_sink->DataError());
            EXPECT_EQ(std::vector<std::wstring>({L"victim"}), Entries());
        }
    }
    EXPECT_EQ(std::vector<uint8_t>({1, 2, 3}), ReadWholeFile(PathOf(L"victim")));
}

// Names with dots that are neither ".." nor end in a dot are extracted normally; "." parts are
// dropped, so bsdtar's "./name" lands where "name" would, and is checked as the manifest lists
// it: ".\\name".
TEST_F(ItemOutputSinkTest, DotNamesAndDotPartsAreAccepted)
{
    const std::vector<uint8_t> a = TestManifestContents(kTestFileA);
    const std::vector<uint8_t> b = TestManifestContents(kTestFileB);
    InstallManifest({{L".\\a.txt", a}, {L".\\dir\\.\\b.bin", b}});
    for (const wchar_t* path : {L"a..b", L"...x", L".\\x.y"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(path)));
        EXPECT_EQ(S_OK, Open(AddItem(Folder(path))));
        EXPECT_EQ(S_OK, m_sink->ReportItemResult(EItemResult::Ok));
    }
    // The manifest lists a path as the archive stores it, with '\\' for '/'.
    EXPECT_EQ(S_OK, ExtractFile(AddItem(File(L"./a.txt")), a));
    EXPECT_EQ(S_OK, ExtractFile(AddItem(File(L".\\dir/./b.bin")), b));
    // "." alone is the output folder itself: nothing to create, no time or attributes to set.
    CFakeItem self = Folder(L".");
    self.hasAttributes = true;
    self.attributes = FILE_ATTRIBUTE_HIDDEN;
    EXPECT_EQ(S_OK, Open(AddItem(self)));
    EXPECT_EQ(S_OK, m_sink->ReportItemResult(EItemResult::Ok));
    EXPECT_EQ(0u, ::GetFileAttributesW(Dir().c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(m_sink->Message().IsEmpty());
    EXPECT_EQ(std::vector<std::wstring>(
                  {L"...x\\", L"a..b\\", L"a.txt", L"dir\\", L"dir\\b.bin", L"x.y\\"}),
              Entries());
    EXPECT_EQ(TestManifestContents(kTestFileB), ReadWholeFile(PathOf(L"dir\\b.bin")));
}

// An empty path gives E_FAIL without a message; so do properties of an unexpected kind; a
// failing property query comes back as it is.
TEST_F(ItemOutputSinkTest, BadPropertiesFail)
{
    EXPECT_EQ(E_FAIL, Open(AddItem(File(L""))));
    Reinit();
    CFakeItem numberPath = File(L"x");
    numberPath.pathIsNumber = true;
    EXPECT_EQ(E_FAIL, Open(AddItem(numberPath)));
    EXPECT_TRUE(m_sink->Message().IsEmpty());
    EXPECT_TRUE(Entries().empty());

    const UINT32 index = AddItem(File(kTestFileA));
    for (const PROPID failing :
         {kpidPath, kpidAttrib, kpidIsDir, kpidIsAnti, kpidMTime, kpidSize}) {
        Reinit();
        m_handler.failingProperty = failing;
        EXPECT_EQ(E_OUTOFMEMORY, Open(index)) << failing;
    }
    EXPECT_TRUE(Entries().empty());
}

// An existing read-only file is replaced; a folder in the way of a file cannot be deleted.
TEST_F(ItemOutputSinkTest, ReplacesExistingFileButNotFolder)
{
    MakeFile(L"a.txt", std::vector<uint8_t>(100, 0x55));
    ASSERT_TRUE(::SetFileAttributesW(PathOf(L"a.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(S_OK, ExtractFile(AddItem(File(kTestFileA)), TestManifestContents(kTestFileA)));
    EXPECT_EQ(TestManifestContents(kTestFileA), ReadWholeFile(PathOf(L"a.txt")));

    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"empty.dat").c_str(), nullptr));
    EXPECT_EQ(E_FAIL, Open(AddItem(File(kTestFileEmpty))));
    EXPECT_EQ(L"Can not delete output file", Str(m_sink->Message()));
    EXPECT_NE(0u, ::GetFileAttributesW(PathOf(L"empty.dat").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

// A listed file that cannot be created (a file stands where its folder should be) gives "Can not
// open output file".
TEST_F(ItemOutputSinkTest, UncreatableFileFails)
{
    MakeFile(L"dir", {1});
    EXPECT_EQ(E_FAIL, Open(AddItem(File(kTestFileB))));
    EXPECT_EQ(L"Can not open output file", Str(m_sink->Message()));
    EXPECT_FALSE(m_sink->DataError());
    EXPECT_EQ(std::vector<std::wstring>({L"dir"}), Entries());
}

// Test and Skip modes hand out no stream, change nothing on disk and apply no attributes.
TEST_F(ItemOutputSinkTest, TestAndSkipTouchNothing)
{
    CFakeItem item = Folder(L"d\\e");
    item.hasAttributes = true;
    item.attributes = FILE_ATTRIBUTE_HIDDEN;
    const UINT32 folder = AddItem(item);
    const UINT32 file = AddItem(File(L"f\\a.txt"));
    for (const EExtractMode mode : {EExtractMode::Test, EExtractMode::Skip}) {
        for (const UINT32 index : {folder, file}) {
            ASSERT_EQ(S_OK, Open(index, mode));
            EXPECT_FALSE(m_stream);
            EXPECT_EQ(S_OK, m_sink->ReportItemResult(EItemResult::Ok));
        }
    }
    EXPECT_TRUE(Entries().empty());
}

// An anti-item is refused as damaged data: a fresh folder holds nothing to remove, and nothing
// it names is removed or created.
TEST_F(ItemOutputSinkTest, AntiItemsAreRefused)
{
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"gone").c_str(), nullptr));
    MakeFile(L"a.txt", {9});
    CFakeItem antiFolder = Folder(L"gone");
    antiFolder.isAnti = true;
    CFakeItem antiFile = File(kTestFileA);
    antiFile.isAnti = true;
    CFakeItem antiNested = File(L"new\\old.txt");
    antiNested.isAnti = true;
    for (const CFakeItem& item : {antiFolder, antiFile, antiNested}) {
        Reinit();
        EXPECT_EQ(E_FAIL, Open(AddItem(item)));
        EXPECT_FALSE(m_stream);
        EXPECT_TRUE(m_sink->DataError());
        EXPECT_TRUE(m_sink->Message().IsEmpty());
    }
    EXPECT_EQ(std::vector<std::wstring>({L"a.txt", L"gone\\"}), Entries());
    EXPECT_EQ(std::vector<uint8_t>({9}), ReadWholeFile(PathOf(L"a.txt")));
}

// Result 1 sets "Unsupported Method"; results 2, 3 and 6 set the data-error flag and no
// message; each answers E_FAIL so that the extraction stops.
TEST_F(ItemOutputSinkTest, FailedItemResults)
{
    const UINT32 index = AddItem(File(kTestFileA));
    for (const EItemResult result :
         {EItemResult::DataError, EItemResult::CrcError, EItemResult::DataAfterEnd}) {
        Reinit();
        ASSERT_EQ(S_OK, Open(index));
        m_stream.Release();
        EXPECT_EQ(E_FAIL, m_sink->ReportItemResult(result));
        EXPECT_TRUE(m_sink->DataError());
        EXPECT_TRUE(m_sink->Message().IsEmpty());
    }
    Reinit();
    ASSERT_EQ(S_OK, Open(index));
    m_stream.Release();
    EXPECT_EQ(E_FAIL, m_sink->ReportItemResult(EItemResult::UnsupportedMethod));
    EXPECT_FALSE(m_sink->DataError());
    EXPECT_EQ(L"Unsupported Method", Str(m_sink->Message()));
}

// Bytes that differ from the manifest fail the item's end with E_FAIL and the data-error flag;
// the file stays as written.
TEST_F(ItemOutputSinkTest, ChangedBytesFailTheCheck)
{
    std::vector<uint8_t> changed = TestManifestContents(kTestFileA);
    changed[0] ^= 1;
    EXPECT_EQ(E_FAIL, ExtractFile(AddItem(File(kTestFileA)), changed));
    EXPECT_TRUE(m_sink->Message().IsEmpty());
    EXPECT_TRUE(m_sink->DataError());
    EXPECT_EQ(changed, ReadWholeFile(PathOf(L"a.txt")));
}

// A path the manifest does not list, or a listed one that came before in this run, is refused
// as damaged data before a byte reaches the disk; a slash in place of a backslash is the same
// path and passes.
TEST_F(ItemOutputSinkTest, ManifestDecidesBeforeTheFileIsCreated)
{
    for (const wchar_t* path :
         {L"unlisted.txt", L"A.txt", L"dir\\B.bin", L"./a.txt", L"caf\u00c9\\men\u00fc.txt"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(path)));
        Reinit();
        EXPECT_EQ(E_FAIL, Open(AddItem(File(path))));
        EXPECT_FALSE(m_stream);
        EXPECT_TRUE(m_sink->DataError());
        EXPECT_TRUE(m_sink->Message().IsEmpty());
        EXPECT_TRUE(Entries().empty());
    }

    Reinit();
    EXPECT_EQ(S_OK, ExtractFile(AddItem(File(L"dir/b.bin")), TestManifestContents(kTestFileB)));
    const std::vector<std::wstring> entries = Entries();
    for (const wchar_t* again : {L"dir\\b.bin", L"dir/b.bin"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(again)));
        m_sink->Init(&m_handler, CWideString(Dir().c_str()), CWideString(L"Default"), &kDefaultTime,
                     0);
        EXPECT_EQ(S_OK, ExtractFile(AddItem(File(kTestFileB)), TestManifestContents(kTestFileB)));
        EXPECT_EQ(E_FAIL, Open(AddItem(File(again))));
        EXPECT_TRUE(m_sink->DataError());
    }
    EXPECT_EQ(entries, Entries());
}

// A file item that declares another size than the listed one, or no size of the right kind, is
// refused as damaged data before anything reaches the disk, not even the folders on its way.
TEST_F(ItemOutputSinkTest, DeclaredSizeMustBeTheListedOne)
{
    const uint64_t listed = TestManifestContents(kTestFileB).size();
    struct CCase {
        const char* name;
        UINT64 size;
        bool asNumber32;
    } cases[] = {
        {"one more", listed + 1, false},
        {"one less", listed - 1, false},
        {"300 MiB", 300ULL << 20, false},
        {"none", 0, false},
        {"the listed size as a 32-bit number", listed, true},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reinit();
        CFakeItem item = File(kTestFileB);
        item.size = c.size;
        item.sizeIsNumber32 = c.asNumber32;
        EXPECT_EQ(E_FAIL, Open(AddItem(item)));
        EXPECT_FALSE(m_stream);
        EXPECT_TRUE(m_sink->DataError());
        EXPECT_TRUE(m_sink->Message().IsEmpty());
        EXPECT_TRUE(Entries().empty());
    }
    Reinit();
    CFakeItem item = File(kTestFileB);
    item.size = listed;
    EXPECT_EQ(S_OK, ExtractFile(AddItem(item), TestManifestContents(kTestFileB)));
    EXPECT_FALSE(m_sink->DataError());
    EXPECT_EQ(TestManifestContents(kTestFileB), ReadWholeFile(PathOf(L"dir\\b.bin")));
}

// A stream that brings more than the listed size, whatever the item declared, writes nothing
// past it: the write is refused and the run ends as damaged data.
TEST_F(ItemOutputSinkTest, BytesPastTheListedSizeAreNeverWritten)
{
    std::vector<uint8_t> longer = TestManifestContents(kTestFileA);
    const size_t listed = longer.size();
    longer.push_back('!');
    for (const bool inOneWrite : {true, false}) {
        SCOPED_TRACE(inOneWrite);
        Reinit();
        ASSERT_EQ(S_OK, Open(AddItem(File(kTestFileA))));
        UINT32 processed = 0;
        HRESULT result = S_OK;
        if (inOneWrite) {
            result = m_stream->Write(longer.data(), static_cast<UINT32>(longer.size()), &processed);
            EXPECT_EQ(0u, processed);
        } else {
            ASSERT_EQ(S_OK,
                      m_stream->Write(longer.data(), static_cast<UINT32>(listed), &processed));
            result = m_stream->Write(&longer[listed], 1, &processed);
        }
        EXPECT_EQ(kResultPastListedSize, result);
        EXPECT_LE(ReadWholeFile(PathOf(L"a.txt")).size(), listed);
        m_stream.Release();
        EXPECT_EQ(E_FAIL, m_sink->ConcludeRun(result));
        EXPECT_TRUE(m_sink->DataError());
        EXPECT_TRUE(m_sink->Message().IsEmpty());
    }
}

// Total and completed amounts reach the shared progress state; a null completed pointer only
// checks for a stop.
TEST_F(ItemOutputSinkTest, ProgressReachesSharedState)
{
    UINT64 total = 0;
    UINT64 completed = 0;
    EXPECT_EQ(S_OK, m_sink->ReportTotal(1000));
    const UINT64 done = 250;
    EXPECT_EQ(S_OK, m_sink->ReportCompleted(&done));
    m_sink->Progress().ReadCounts(total, completed);
    EXPECT_EQ(1000u, total);
    EXPECT_EQ(250u, completed);
    EXPECT_EQ(S_OK, m_sink->ReportCompleted(nullptr));
    EXPECT_EQ(S_OK, m_sink->ReportTotal(50));
    m_sink->Progress().ReadCounts(total, completed);
    EXPECT_EQ(50u, total);
    EXPECT_EQ(0u, completed);

    IOpenProgress* open = m_sink->OpenProgress();
    EXPECT_EQ(S_OK, open->CheckOpenContinue());
    EXPECT_EQ(S_OK, open->SetOpenTotal(nullptr, &done));
    EXPECT_EQ(S_OK, open->SetOpenCompleted(nullptr, &done));
    EXPECT_EQ(S_OK, open->OpenReserved());
}

// After a stop request every check answers E_ABORT and no item is opened.
TEST_F(ItemOutputSinkTest, StopRequestAborts)
{
    const UINT32 index = AddItem(File(kTestFileA));
    m_sink->Progress().RequestStop();
    const UINT64 done = 1;
    EXPECT_EQ(E_ABORT, m_sink->ReportCompleted(&done));
    EXPECT_EQ(E_ABORT, m_sink->ReportCompleted(nullptr));
    EXPECT_EQ(E_ABORT, Open(index));
    EXPECT_EQ(E_ABORT, m_sink->OpenProgress()->CheckOpenContinue());
    EXPECT_EQ(E_ABORT, m_sink->OpenProgress()->SetOpenCompleted(nullptr, nullptr));
    EXPECT_EQ(S_OK, m_sink->OpenProgress()->SetOpenTotal(nullptr, nullptr));
    EXPECT_TRUE(Entries().empty());
}

// QueryInterface answers IUnknown and IExtractResultSink only, so callers find no coder
// progress.
TEST_F(ItemOutputSinkTest, AnswersIUnknownResultSinkAndLaneSource)
{
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, m_sinkReference->QueryInterface(ICoderProgress::kId, &out));
    EXPECT_EQ(nullptr, out);
    ASSERT_EQ(S_OK, m_sinkReference->QueryInterface(IExtractResultSink::kId, &out));
    EXPECT_EQ(static_cast<IExtractResultSink*>(m_sink), out);
    EXPECT_EQ(1u, static_cast<IExtractResultSink*>(out)->Release());
    ASSERT_EQ(S_OK, m_sinkReference->QueryInterface(IExtractLaneSource::kId, &out));
    EXPECT_EQ(static_cast<IExtractLaneSource*>(m_sink), out);
    EXPECT_EQ(1u, static_cast<IExtractLaneSource*>(out)->Release());
    ASSERT_EQ(S_OK, m_sinkReference->QueryInterface(IID_IUnknown, &out));
    EXPECT_EQ(static_cast<IArchiveExtractSink*>(m_sink), out);
    EXPECT_EQ(1u, static_cast<IUnknown*>(out)->Release());
}

// A stream still held when the sink goes is released with it, and so is the handler.
TEST_F(ItemOutputSinkTest, ReleasesWhatItHolds)
{
    ASSERT_EQ(S_OK, Open(AddItem(File(kTestFileA))));
    m_stream.Release();
    // TearDown releases the sink and checks the handler's references.
}

// The first failure is kept: every later item and progress call answers it, touches nothing on
// disk and changes neither the message nor the flag.
TEST_F(ItemOutputSinkTest, FirstFailureIsKept)
{
    const UINT32 listed = AddItem(File(kTestFileA));
    const UINT32 hostile = AddItem(File(L"..\\x"));
    const UINT32 unlisted = AddItem(File(L"unlisted.txt"));
    EXPECT_EQ(E_FAIL, Open(hostile));
    EXPECT_EQ(E_FAIL, Open(listed));
    EXPECT_EQ(E_FAIL, Open(unlisted));
    EXPECT_EQ(E_FAIL, m_sink->ReportItemResult(EItemResult::CrcError));
    EXPECT_EQ(E_FAIL, m_sink->ReportItemResult(EItemResult::UnsupportedMethod));
    EXPECT_EQ(E_FAIL, m_sink->ReportFolderResult(2, 0, EItemResult::DataAfterEnd));
    const UINT64 done = 5;
    EXPECT_EQ(E_FAIL, m_sink->ReportCompleted(&done));
    EXPECT_EQ(L"Can not open output file", Str(m_sink->Message()));
    EXPECT_FALSE(m_sink->DataError());
    EXPECT_TRUE(Entries().empty());
    EXPECT_EQ(E_FAIL, m_sink->ConcludeRun(S_OK));

    // A failed check comes first here: the data error stays, later failures add no message.
    Reinit();
    std::vector<uint8_t> changed = TestManifestContents(kTestFileA);
    changed[3] ^= 0x40;
    EXPECT_EQ(E_FAIL, ExtractFile(listed, changed));
    EXPECT_EQ(E_FAIL, Open(hostile));
    EXPECT_EQ(E_FAIL, m_sink->ReportItemResult(EItemResult::UnsupportedMethod));
    EXPECT_TRUE(m_sink->DataError());
    EXPECT_TRUE(m_sink->Message().IsEmpty());
    EXPECT_EQ(E_FAIL, m_sink->ConcludeRun(E_ABORT));
}

// A folder result other than Ok fails the run like an item result would; Ok changes nothing.
TEST_F(ItemOutputSinkTest, FolderResultsFailTheRun)
{
    EXPECT_EQ(S_OK, m_sink->ReportFolderResult(2, 0, EItemResult::Ok));
    EXPECT_FALSE(m_sink->DataError());
    for (const EItemResult result :
         {EItemResult::DataError, EItemResult::CrcError, EItemResult::DataAfterEnd}) {
        Reinit();
        EXPECT_EQ(E_FAIL, m_sink->ReportFolderResult(2, 3, result));
        EXPECT_TRUE(m_sink->DataError());
        EXPECT_TRUE(m_sink->Message().IsEmpty());
    }
    Reinit();
    EXPECT_EQ(E_FAIL, m_sink->ReportFolderResult(2, 3, EItemResult::UnsupportedMethod));
    EXPECT_FALSE(m_sink->DataError());
    EXPECT_EQ(L"Unsupported Method", Str(m_sink->Message()));
}

// The verdict: S_OK only when every path the manifest lists (its later duplicate aside) was
// written and checked; a missing one is a data error; the extract operation's failure comes
// back when the sink had none.
TEST_F(ItemOutputSinkTest, VerdictNeedsEveryListedFile)
{
    const wchar_t* const listed[] = {kTestFileA, kTestFileB, kTestFileEmpty, kTestFileLatin1,
                                     kTestFileBig};
    for (size_t missing = 0; missing <= 5; missing++) {
        SCOPED_TRACE(missing);
        Reinit();
        for (size_t i = 0; i < 5; i++) {
            if (i != missing) {
                ASSERT_EQ(S_OK,
                          ExtractFile(AddItem(File(listed[i])), TestManifestContents(listed[i])));
            }
        }
        if (missing == 5) {
            EXPECT_EQ(E_ABORT, m_sink->ConcludeRun(E_ABORT));
            EXPECT_EQ(S_FALSE, m_sink->ConcludeRun(S_FALSE));
            EXPECT_EQ(S_OK, m_sink->ConcludeRun(S_OK));
            EXPECT_FALSE(m_sink->DataError());
        } else {
            EXPECT_EQ(E_FAIL, m_sink->ConcludeRun(S_OK));
            EXPECT_TRUE(m_sink->DataError());
            EXPECT_TRUE(m_sink->Message().IsEmpty());
        }
    }
}

// A folder item never takes the place, the time or the attributes of a file of this run: it is
// refused with "Can not open output file".
TEST_F(ItemOutputSinkTest, FolderItemLeavesCheckedFileAlone)
{
    ASSERT_EQ(S_OK, ExtractFile(AddItem(File(kTestFileA)), TestManifestContents(kTestFileA)));
    const FILETIME written = WriteTimeOf(PathOf(L"a.txt"));
    const DWORD attributes = ::GetFileAttributesW(PathOf(L"a.txt").c_str());
    for (const wchar_t* path : {L"a.txt", L"./a.txt", L"a.txt\\"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(path)));
        Reinit();
        CFakeItem folder = Folder(path);
        folder.hasAttributes = true;
        folder.attributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_READONLY;
        folder.time = {0x11111111, 0x01C11111};
        EXPECT_EQ(E_FAIL, Open(AddItem(folder)));
        EXPECT_EQ(E_FAIL, m_sink->ReportItemResult(EItemResult::Ok));
        EXPECT_EQ(L"Can not open output file", Str(m_sink->Message()));
        EXPECT_TRUE(SameTime(written, WriteTimeOf(PathOf(L"a.txt"))));
        EXPECT_EQ(attributes, ::GetFileAttributesW(PathOf(L"a.txt").c_str()));
    }
    EXPECT_EQ(TestManifestContents(kTestFileA), ReadWholeFile(PathOf(L"a.txt")));
}

// Checked files go to the held files: while they are held nobody can write, delete or rename
// them (reading with read sharing still works); released, they are ordinary files again. A file
// whose check failed is not held.
TEST_F(ItemOutputSinkTest, CheckedFilesAreHeldUntilReleased)
{
    CHeldFiles held;
    m_sink->KeepVerifiedFilesIn(&held);
    CFakeItem readOnly = File(kTestFileA);
    readOnly.hasAttributes = true;
    readOnly.attributes = FILE_ATTRIBUTE_READONLY;
    ASSERT_EQ(S_OK, ExtractFile(AddItem(readOnly), TestManifestContents(kTestFileA)));
    ASSERT_EQ(S_OK, ExtractFile(AddItem(File(kTestFileB)), TestManifestContents(kTestFileB)));
    EXPECT_EQ(2u, held.Count());
    for (const wchar_t* name : {L"a.txt", L"dir\\b.bin"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        const std::wstring path = PathOf(name);
        HANDLE writer = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(INVALID_HANDLE_VALUE, writer);
        if (writer != INVALID_HANDLE_VALUE)
            ::CloseHandle(writer);
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_FALSE(::DeleteFileW(path.c_str()));
        EXPECT_FALSE(::MoveFileW(path.c_str(), (path + L".moved").c_str()));
        EXPECT_EQ(TestManifestContents(name), ReadWholeFile(path));
    }

    Reinit();
    std::vector<uint8_t> changed = TestManifestContents(kTestFileLatin1);
    changed[0] ^= 1;
    EXPECT_EQ(E_FAIL, ExtractFile(AddItem(File(kTestFileLatin1)), changed));
    EXPECT_EQ(2u, held.Count());

    m_sinkReference.Release();
    held.Release();
    EXPECT_TRUE(::DeleteFileW(PathOf(L"a.txt").c_str()));
    EXPECT_TRUE(::DeleteFileW(PathOf(L"dir\\b.bin").c_str()));
}

// With checks in the background the verdict waits for them: good files are counted and held, a
// changed one fails the run with the data-error flag by ConcludeRun at the latest, and every
// later item answers that failure.
TEST_F(ItemOutputSinkTest, BackgroundChecksDecideTheVerdict)
{
    InstallManifest({{L"a.txt", {'a'}}, {L"b.txt", {'b', 'b'}}, {L"c.txt", {'c', 'c', 'c'}}});
    for (int changedItem : {-1, 0, 1, 2}) {
        SCOPED_TRACE(changedItem);
        CHeldFiles held;
        m_sink->KeepVerifiedFilesIn(&held);
        m_sink->CheckInBackground();
        Reinit();
        m_handler.items.clear();
        const std::vector<std::pair<std::wstring, std::vector<uint8_t>>> files = {
            {L"a.txt", {'a'}}, {L"b.txt", {'b', 'b'}}, {L"c.txt", {'c', 'c', 'c'}}};
        for (size_t i = 0; i < files.size(); i++) {
            std::vector<uint8_t> bytes = files[i].second;
            if (static_cast<int>(i) == changedItem)
                bytes[0] ^= 1;
            // A failure found meanwhile may already answer here; the verdict below decides.
            const HRESULT result = ExtractFile(AddItem(File(files[i].first)), bytes);
            EXPECT_TRUE(result == S_OK || (changedItem >= 0 && result == E_FAIL)) << result;
        }
        const HRESULT verdict = m_sink->ConcludeRun(S_OK);
        if (changedItem < 0) {
            EXPECT_EQ(S_OK, verdict);
            EXPECT_FALSE(m_sink->DataError());
            EXPECT_EQ(3u, held.Count());
        } else {
            EXPECT_EQ(E_FAIL, verdict);
            EXPECT_TRUE(m_sink->DataError());
            EXPECT_TRUE(m_sink->Message().IsEmpty());
            EXPECT_LT(held.Count(), 3u);
            EXPECT_EQ(E_FAIL, Open(AddItem(File(L"a.txt"))));
        }
        m_sink->KeepVerifiedFilesIn(nullptr);
        held.Release();
        Reinit();
    }
}

// A stop requested while checks are still to come ends the run with E_ABORT; a run that failed
// before calls the remaining checks off and keeps its own result.
TEST_F(ItemOutputSinkTest, BackgroundChecksStopWithTheRun)
{
    m_sink->CheckInBackground();
    const std::vector<uint8_t> big = TestManifestContents(kTestFileBig);
    ASSERT_EQ(S_OK, ExtractFile(AddItem(File(kTestFileBig)), big));
    EXPECT_EQ(E_ABORT, m_sink->ConcludeRun(E_ABORT));
    EXPECT_FALSE(m_sink->DataError());

    Reinit();
    ASSERT_EQ(S_OK, ExtractFile(AddItem(File(kTestFileBig)), big));
    m_sink->Progress().RequestStop();
    EXPECT_EQ(E_ABORT, m_sink->ConcludeRun(S_OK));
    EXPECT_FALSE(m_sink->DataError());
}

namespace {

// Extracts `files` (path, bytes) through `lane` one after another, each with a folder item for
// "shared" first; the first failing answer is returned.
HRESULT ExtractThroughLane(IArchiveExtractSink* lane, UINT32 folderIndex,
                           const std::vector<std::pair<UINT32, std::vector<uint8_t>>>& files)
{
    for (const auto& file : files) {
        CComPtr<ISequentialWriter> none;
        RETURN_IF_NOT_OK(lane->OpenItemOutput(folderIndex, none.Receive(), EExtractMode::Extract));
        RETURN_IF_NOT_OK(lane->PrepareItem(EExtractMode::Extract));
        RETURN_IF_NOT_OK(lane->ReportItemResult(EItemResult::Ok));
        CComPtr<ISequentialWriter> stream;
        RETURN_IF_NOT_OK(lane->OpenItemOutput(file.first, stream.Receive(), EExtractMode::Extract));
        RETURN_IF_NOT_OK(lane->PrepareItem(EExtractMode::Extract));
        if (!stream)
            return E_POINTER;
        UINT32 processed = 0;
        RETURN_IF_NOT_OK(
            stream->Write(file.second.data(), static_cast<UINT32>(file.second.size()), &processed));
        stream.Release();
        RETURN_IF_NOT_OK(lane->ReportItemResult(EItemResult::Ok));
    }
    return S_OK;
}

}  // namespace

// Two lanes take items on two threads at once: every file lands and is checked and held, a folder
// both lanes name is taken once, and the one verdict covers both. A changed file in either lane,
// or one listed path claimed by both, fails the run with the data-error flag. Lanes exist only
// while checks run in the background.
TEST_F(ItemOutputSinkTest, LanesTakeItemsSideBySide)
{
    CComPtr<IArchiveExtractSink> lane;
    EXPECT_EQ(E_NOTIMPL, m_sink->OpenLane(lane.Receive()));
    EXPECT_FALSE(lane);

    std::vector<std::pair<std::wstring, std::vector<uint8_t>>> listed;
    for (int i = 0; i < 24; i++) {
        std::vector<uint8_t> bytes(1000 + 997 * i);
        for (size_t k = 0; k < bytes.size(); k++)
            bytes[k] = static_cast<uint8_t>(k * 31 + i);
        listed.push_back({L"shared\\f" + std::to_wstring(i) + L".bin", bytes});
    }
    InstallManifest(listed);
    enum class ECase { Clean, ChangedInFirst, ChangedInSecond, ClaimedTwice };
    for (ECase which :
         {ECase::Clean, ECase::ChangedInFirst, ECase::ChangedInSecond, ECase::ClaimedTwice}) {
        SCOPED_TRACE(static_cast<int>(which));
        CHeldFiles held;
        m_sink->KeepVerifiedFilesIn(&held);
        m_sink->CheckInBackground();
        Reinit();
        m_handler.items.clear();
        const UINT32 folder = AddItem(Folder(L"shared"));
        std::vector<std::pair<UINT32, std::vector<uint8_t>>> halves[2];
        for (size_t i = 0; i < listed.size(); i++) {
            std::vector<uint8_t> bytes = listed[i].second;
            if ((which == ECase::ChangedInFirst && i == 6) ||
                (which == ECase::ChangedInSecond && i == 23))
                bytes[bytes.size() / 2] ^= 1;
            halves[i % 2].push_back({AddItem(File(listed[i].first)), bytes});
        }
        if (which == ECase::ClaimedTwice)
            halves[1].push_back(halves[0][3]);

        CComPtr<IArchiveExtractSink> lanes[2];
        ASSERT_EQ(S_OK, m_sink->OpenLane(lanes[0].Receive()));
        ASSERT_EQ(S_OK, m_sink->OpenLane(lanes[1].Receive()));
        HRESULT answers[2] = {E_UNEXPECTED, E_UNEXPECTED};
        std::thread second([&] { answers[1] = ExtractThroughLane(lanes[1], folder, halves[1]); });
        answers[0] = ExtractThroughLane(lanes[0], folder, halves[0]);
        second.join();
        lanes[0].Release();
        lanes[1].Release();
        const HRESULT verdict = m_sink->ConcludeRun(S_OK);
        if (which == ECase::Clean) {
            EXPECT_EQ(S_OK, answers[0]);
            EXPECT_EQ(S_OK, answers[1]);
            EXPECT_EQ(S_OK, verdict);
            EXPECT_FALSE(m_sink->DataError());
            EXPECT_EQ(listed.size(), held.Count());
            for (const auto& file : listed)
                EXPECT_EQ(file.second, ReadWholeFile(PathOf(file.first)));
        } else {
            EXPECT_EQ(E_FAIL, verdict);
            EXPECT_TRUE(m_sink->DataError());
            EXPECT_TRUE(m_sink->Message().IsEmpty());
            if (which != ECase::ClaimedTwice) {
                EXPECT_LT(held.Count(), listed.size());
            }
        }
        m_sink->KeepVerifiedFilesIn(nullptr);
        held.Release();
        Reinit();
    }
}
