#include "output/ItemOutputSink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "archive/PropertyIds.h"
#include "decoding/ComPtr.h"
#include "platform/PropertyValue.h"
#include "support/FakeUnknown.h"
#include "support/NoPropertyLists.h"
#include "support/TempDirFixture.h"
#include "support/TestManifest.h"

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
        m_sink->Init(&m_handler, CWideString(Dir().c_str()), CWideString(L"Default"),
                     &kDefaultTime, /*defaultAttributes=*/0);
    }

    void TearDown() override
    {
        m_stream.Release();
        m_sinkReference.Release();
        EXPECT_TRUE(m_handler.Balanced());
        CTempDirFixture::TearDown();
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
        ASSERT_EQ(S_OK, m_stream->Write(bytes.data(), static_cast<UINT32>(bytes.size()),
                                        &processed));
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

// A ".." part anywhere refuses the item before anything is created, deleted or opened.
TEST_F(ItemOutputSinkTest, DotDotPartsAreRefused)
{
    MakeFile(L"victim", {1, 2, 3});
    for (const wchar_t* path : {L"..\\x", L"a/../../x", L"..", L"a\\..", L"a/b/../victim",
                                L"../victim"}) {
        for (const bool isDirectory : {false, true}) {
            SCOPED_TRACE(testing::PrintToString(std::wstring(path)));
            CFakeItem item = File(path);
            item.isDirectory = isDirectory;
            const UINT32 index = AddItem(item);
            EXPECT_EQ(E_FAIL, Open(index));
            EXPECT_FALSE(m_stream);
            EXPECT_EQ(L"Can not open output file",
                      std::wstring(m_sink->Message().Ptr(), m_sink->Message().Len()));
            EXPECT_EQ(std::vector<std::wstring>({L"victim"}), Entries());
        }
    }
    EXPECT_EQ(std::vector<uint8_t>({1, 2, 3}), ReadWholeFile(PathOf(L"victim")));
}

// Names that only contain dots are not ".." and are extracted normally.
TEST_F(ItemOutputSinkTest, OtherDotNamesAreAccepted)
{
    for (const wchar_t* path : {L"a..b", L"...x", L"x..\\y"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(path)));
        EXPECT_EQ(S_OK, Open(AddItem(Folder(path))));
        EXPECT_EQ(S_OK, m_sink->ReportItemResult(EItemResult::Ok));
    }
    EXPECT_TRUE(m_sink->Message().IsEmpty());
}

// An empty path gives E_FAIL without a message; so do properties of an unexpected kind; a
// failing property query comes back as it is.
TEST_F(ItemOutputSinkTest, BadPropertiesFail)
{
    EXPECT_EQ(E_FAIL, Open(AddItem(File(L""))));
    CFakeItem numberPath = File(L"x");
    numberPath.pathIsNumber = true;
    EXPECT_EQ(E_FAIL, Open(AddItem(numberPath)));
    EXPECT_TRUE(m_sink->Message().IsEmpty());
    EXPECT_TRUE(Entries().empty());

    const UINT32 index = AddItem(File(kTestFileA));
    for (const PROPID failing : {kpidPath, kpidAttrib, kpidIsDir, kpidIsAnti, kpidMTime}) {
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
    EXPECT_EQ(L"Can not delete output file",
              std::wstring(m_sink->Message().Ptr(), m_sink->Message().Len()));
    EXPECT_NE(0u, ::GetFileAttributesW(PathOf(L"empty.dat").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

// A file that cannot be created gives "Can not open output file".
TEST_F(ItemOutputSinkTest, UncreatableFileFails)
{
    // A name Windows refuses for a file.
    EXPECT_EQ(E_FAIL, Open(AddItem(File(L"bad?name.txt"))));
    EXPECT_EQ(L"Can not open output file",
              std::wstring(m_sink->Message().Ptr(), m_sink->Message().Len()));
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

// An anti-item removes an existing file or an empty folder and creates no folders on the way.
TEST_F(ItemOutputSinkTest, AntiItemsRemove)
{
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"gone").c_str(), nullptr));
    MakeFile(L"old.txt", {9});
    CFakeItem antiFolder = Folder(L"gone");
    antiFolder.isAnti = true;
    CFakeItem antiFile = File(L"old.txt");
    antiFile.isAnti = true;
    CFakeItem antiNested = File(L"new\\old.txt");
    antiNested.isAnti = true;
    for (const CFakeItem& item : {antiFolder, antiFile, antiNested}) {
        ASSERT_EQ(S_OK, Open(AddItem(item)));
        EXPECT_FALSE(m_stream);
        EXPECT_EQ(S_OK, m_sink->ReportItemResult(EItemResult::Ok));
    }
    EXPECT_TRUE(Entries().empty());
}

// Result 1 sets "Unsupported Method"; results 2, 3 and 6 set the data-error flag and no
// message; each answers E_FAIL so that the extraction stops.
TEST_F(ItemOutputSinkTest, FailedItemResults)
{
    const UINT32 index = AddItem(File(kTestFileA));
    for (const EItemResult result :
         {EItemResult::DataError, EItemResult::CrcError, EItemResult::DataAfterEnd}) {
        m_sink->Init(&m_handler, CWideString(Dir().c_str()), CWideString(L"Default"),
                     &kDefaultTime, 0);
        ASSERT_EQ(S_OK, Open(index));
        m_stream.Release();
        EXPECT_EQ(E_FAIL, m_sink->ReportItemResult(result));
        EXPECT_TRUE(m_sink->DataError());
        EXPECT_TRUE(m_sink->Message().IsEmpty());
    }
    m_sink->Init(&m_handler, CWideString(Dir().c_str()), CWideString(L"Default"), &kDefaultTime,
                 0);
    ASSERT_EQ(S_OK, Open(index));
    m_stream.Release();
    EXPECT_EQ(E_FAIL, m_sink->ReportItemResult(EItemResult::UnsupportedMethod));
    EXPECT_FALSE(m_sink->DataError());
    EXPECT_EQ(L"Unsupported Method",
              std::wstring(m_sink->Message().Ptr(), m_sink->Message().Len()));
}

// Bytes that differ from the manifest, or a path it does not list, fail the item's end with
// E_FAIL, no message and no data-error flag.
TEST_F(ItemOutputSinkTest, VerificationFailuresComeFromClose)
{
    std::vector<uint8_t> changed = TestManifestContents(kTestFileA);
    changed[0] ^= 1;
    EXPECT_EQ(E_FAIL, ExtractFile(AddItem(File(kTestFileA)), changed));
    EXPECT_EQ(E_FAIL, ExtractFile(AddItem(File(L"unlisted.txt")), {1}));
    // The manifest compares separators exactly.
    EXPECT_EQ(E_FAIL, ExtractFile(AddItem(File(L"dir/b.bin")), TestManifestContents(kTestFileB)));
    EXPECT_TRUE(m_sink->Message().IsEmpty());
    EXPECT_FALSE(m_sink->DataError());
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
    m_sink->ProgressWindow().Shared().ReadCounts(total, completed);
    EXPECT_EQ(1000u, total);
    EXPECT_EQ(250u, completed);
    EXPECT_EQ(S_OK, m_sink->ReportCompleted(nullptr));
    EXPECT_EQ(S_OK, m_sink->ReportTotal(50));
    m_sink->ProgressWindow().Shared().ReadCounts(total, completed);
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
    m_sink->ProgressWindow().Shared().RequestStop();
    const UINT64 done = 1;
    EXPECT_EQ(E_ABORT, m_sink->ReportCompleted(&done));
    EXPECT_EQ(E_ABORT, m_sink->ReportCompleted(nullptr));
    EXPECT_EQ(E_ABORT, Open(index));
    EXPECT_EQ(E_ABORT, m_sink->OpenProgress()->CheckOpenContinue());
    EXPECT_EQ(E_ABORT, m_sink->OpenProgress()->SetOpenCompleted(nullptr, nullptr));
    EXPECT_EQ(S_OK, m_sink->OpenProgress()->SetOpenTotal(nullptr, nullptr));
    EXPECT_TRUE(Entries().empty());
}

// QueryInterface answers IUnknown only, so callers find no coder progress or result sink.
TEST_F(ItemOutputSinkTest, AnswersOnlyIUnknown)
{
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, m_sinkReference->QueryInterface(ICoderProgress::kId, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_NOINTERFACE, m_sinkReference->QueryInterface(IExtractResultSink::kId, &out));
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
