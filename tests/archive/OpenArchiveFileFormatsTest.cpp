#include "archive/OpenArchiveFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/PropertyIds.h"
#include "base/UnknownImpl.h"
#include "platform/PropertyValue.h"
#include "support/NoPropertyLists.h"
#include "support/TempDirFixture.h"

// The order in which the opening tries formats, and how it reads their verdicts, with scripted
// fake formats instead of the 7z handler.

namespace {

// What the fake handler of one format does when opened.
struct CFakeScript {
    HRESULT openResult = S_FALSE;
    VARTYPE flagsKind = VT_UI4;  // VT_EMPTY, VT_UI4, VT_UI8, or anything else
    UINT32 flags = kErrorFlagIsNotArchive;
};

struct CFakeCall {
    int format;
    UINT64 searchLimit;
    UINT64 position;  // of the stream when Open was called
    UINT64 size;      // of the stream
    bool hasOpenSink;
};

CFakeScript g_scripts[4];
std::vector<CFakeCall> g_calls;
int g_liveHandlers = 0;

class CFakeHandler : public CNoPropertyLists<CUnknownImpl<IArchiveHandler>> {
public:
    explicit CFakeHandler(int format) : m_format(format) { g_liveHandlers++; }

    STDMETHODIMP Open(IRandomReader* stream, const UINT64* searchLimit,
                      IArchiveOpenSink* openSink) override
    {
        CFakeCall call{m_format, searchLimit ? *searchLimit : ~0ull, 0, 0, openSink != nullptr};
        stream->Seek(0, /*origin=*/1, &call.position);
        stream->Seek(0, /*origin=*/2, &call.size);
        g_calls.push_back(call);
        return g_scripts[m_format].openResult;
    }
    STDMETHODIMP Close() override { return S_OK; }
    STDMETHODIMP GetItemCount(UINT32* count) override
    {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetItemProperty(UINT32, PROPID, PROPVARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP Extract(const UINT32*, UINT32, INT32, IArchiveExtractSink*) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetHandlerProperty(PROPID propId, PROPVARIANT* value) override
    {
        CPropertyValue answer;
        const CFakeScript& script = g_scripts[m_format];
        if (propId == kpidErrorFlags) {
            if (script.flagsKind == VT_UI4)
                answer.SetUInt32(script.flags);
            else if (script.flagsKind == VT_UI8)
                answer.SetUInt64(0x100000000ull | script.flags);
            else if (script.flagsKind != VT_EMPTY)
                answer.SetBool(true);
        }
        return answer.MoveTo(value);
    }

private:
    ~CFakeHandler() override { g_liveHandlers--; }

    int m_format;
};

template <int kFormat>
IArchiveHandler* CreateFake()
{
    return new CFakeHandler(kFormat);
}

IArchiveHandler* CreateNothing()
{
    return nullptr;
}

CFormatEntry MakeEntry(const char* name, const char* extensions, CreateHandlerFunction create)
{
    return CFormatEntry{0, 0, 0, 0, nullptr, name, extensions, nullptr, create, nullptr, nullptr};
}

class OpenArchiveFileFormatsTest : public CTempDirFixture {
protected:
    void SetUp() override
    {
        CTempDirFixture::SetUp();
        for (CFakeScript& script : g_scripts)
            script = CFakeScript();
        g_calls.clear();
        m_exe = MakeFile(L"x.exe", std::vector<uint8_t>(777, 0));
    }
    void TearDown() override
    {
        m_opened.Close();
        EXPECT_EQ(0, g_liveHandlers);
        CTempDirFixture::TearDown();
    }

    // A registry of the given formats (at most four, fake format i at index i).
    void Register(const std::vector<CFormatEntry>& entries)
    {
        m_entries = entries;
        m_table = CRegistrationTable<CFormatEntry>();
        for (const CFormatEntry& entry : m_entries)
            m_table.Add(&entry);
        m_registry = new CFormatRegistry();
        m_registry->LoadFormatsFrom(m_table);
    }

    HRESULT Open(const std::vector<int>& excluded = {})
    {
        COpenRequest request;
        request.registry = m_registry;
        request.archivePath = m_exe.c_str();
        request.excludedFormats = excluded;
        const HRESULT result = OpenArchiveFile(m_opened, request, nullptr);
        EXPECT_FALSE(request.openSink);
        return result;
    }

    std::vector<int> CalledFormats() const
    {
        std::vector<int> formats;
        for (const CFakeCall& call : g_calls)
            formats.push_back(call.format);
        return formats;
    }

    std::wstring m_exe;
    std::vector<CFormatEntry> m_entries;
    CRegistrationTable<CFormatEntry> m_table{};
    CComPtr<CFormatRegistry> m_registry;
    COpenedArchive m_opened;
};

// Formats whose extension matches the file's come first, the rest in registration order; each
// gets the stream at position 0, the 8 MiB limit and the open sink.
TEST_F(OpenArchiveFileFormatsTest, MatchingExtensionFirst)
{
    Register({MakeEntry("A", "foo", CreateFake<0>), MakeEntry("B", "bar EXE", CreateFake<1>),
              MakeEntry("C", "baz", CreateFake<2>)});
    EXPECT_EQ(S_FALSE, Open());
    EXPECT_EQ((std::vector<int>{1, 0, 2}), CalledFormats());
    for (const CFakeCall& call : g_calls) {
        EXPECT_EQ(0x800000u, call.searchLimit);
        EXPECT_EQ(0u, call.position);
        EXPECT_EQ(777u, call.size);
        EXPECT_TRUE(call.hasOpenSink);
    }
}

// The first format that accepts the file is kept with its index; later ones are not tried.
TEST_F(OpenArchiveFileFormatsTest, FirstAcceptingFormatKept)
{
    Register({MakeEntry("A", "a", CreateFake<0>), MakeEntry("B", "b", CreateFake<1>),
              MakeEntry("C", "c", CreateFake<2>)});
    g_scripts[1].openResult = S_OK;
    g_scripts[1].flags = 0;
    EXPECT_EQ(S_OK, Open());
    EXPECT_EQ((std::vector<int>{0, 1}), CalledFormats());
    EXPECT_TRUE(m_opened.handler);
    EXPECT_EQ(1, m_opened.formatIndex);
    EXPECT_EQ(777u, m_opened.fileSize);
}

// "Split" is left out for the program's own file but tried for the ".dat" sibling; excluded
// formats are never tried.
TEST_F(OpenArchiveFileFormatsTest, SplitAndExcludedFormats)
{
    Register({MakeEntry("Split", "exe", CreateFake<0>), MakeEntry("A", "a", CreateFake<1>),
              MakeEntry("B", "b", CreateFake<2>)});
    MakeFile(L"x.dat", {1, 2, 3});
    EXPECT_EQ(S_FALSE, Open({2}));
    // The executable: A only. The sibling, once per format that is not "Split": Split, A each.
    EXPECT_EQ((std::vector<int>{1, 0, 1, 0, 1}), CalledFormats());
    EXPECT_EQ(3u, g_calls.back().size);
}

// A format that yields no handler is skipped.
TEST_F(OpenArchiveFileFormatsTest, FormatWithoutHandlerSkipped)
{
    Register({MakeEntry("None", "exe", CreateNothing), MakeEntry("A", "a", CreateFake<1>)});
    g_scripts[1].openResult = S_OK;
    EXPECT_EQ(S_OK, Open());
    EXPECT_EQ((std::vector<int>{1}), CalledFormats());
}

// The only front candidate recognising the file as damaged ends the opening at once: no other
// format and no ".dat".
TEST_F(OpenArchiveFileFormatsTest, RecognisedByOnlyFrontCandidateStops)
{
    Register({MakeEntry("A", "a", CreateFake<0>), MakeEntry("B", "exe", CreateFake<1>)});
    MakeFile(L"x.dat", {1});
    g_scripts[1].flags = kErrorFlagHeadersError;
    EXPECT_EQ(S_FALSE, Open());
    EXPECT_EQ((std::vector<int>{1}), CalledFormats());
    EXPECT_TRUE(m_opened.failedOpenInfo.RecognisedArchive());
    EXPECT_EQ(kErrorFlagHeadersError, m_opened.failedOpenInfo.flags);
    EXPECT_FALSE(m_opened.handler);
}

// With two front candidates, or when the recognising format is not the first, the verdict does
// not stop the trial, and the ".dat" is tried afterwards.
TEST_F(OpenArchiveFileFormatsTest, VerdictOfOtherCandidatesDoesNotStop)
{
    Register({MakeEntry("A", "exe", CreateFake<0>), MakeEntry("B", "exe", CreateFake<1>)});
    MakeFile(L"x.dat", {1});
    g_scripts[0].flags = kErrorFlagHeadersError;
    EXPECT_EQ(S_FALSE, Open());
    EXPECT_EQ((std::vector<int>{0, 1, 0, 1, 0, 1}), CalledFormats());

    g_calls.clear();
    Register({MakeEntry("A", "a", CreateFake<0>), MakeEntry("B", "b", CreateFake<1>)});
    g_scripts[0].flags = kErrorFlagIsNotArchive;
    g_scripts[1].flags = kErrorFlagHeadersError;
    EXPECT_EQ(S_FALSE, Open());
    EXPECT_EQ((std::vector<int>{0, 1, 0, 1, 0, 1}), CalledFormats());
}

// Error flags as VT_UI8 count with their low 32 bits; an empty value leaves them undefined, which
// lets the ".dat" be tried.
TEST_F(OpenArchiveFileFormatsTest, ErrorFlagKinds)
{
    Register({MakeEntry("A", "a", CreateFake<0>)});
    MakeFile(L"x.dat", {1});
    g_scripts[0].flagsKind = VT_UI8;
    g_scripts[0].flags = kErrorFlagUnexpectedEnd;
    EXPECT_EQ(S_FALSE, Open());
    EXPECT_EQ((std::vector<int>{0}), CalledFormats());
    EXPECT_TRUE(m_opened.failedOpenInfo.flagsDefined);
    EXPECT_EQ(kErrorFlagUnexpectedEnd, m_opened.failedOpenInfo.flags);

    g_calls.clear();
    g_scripts[0].flagsKind = VT_EMPTY;
    EXPECT_EQ(S_FALSE, Open());
    EXPECT_EQ((std::vector<int>{0, 0}), CalledFormats());
    EXPECT_FALSE(m_opened.failedOpenInfo.flagsDefined);
}

// Error flags of another kind throw the integer 151199.
TEST_F(OpenArchiveFileFormatsTest, MalformedErrorFlagsThrow)
{
    Register({MakeEntry("A", "a", CreateFake<0>)});
    g_scripts[0].flagsKind = VT_BOOL;
    try {
        Open();
        FAIL() << "no exception";
    } catch (int code) {
        EXPECT_EQ(151199, code);
    }
}

// A failure of a handler's Open is returned at once; no further format is tried.
TEST_F(OpenArchiveFileFormatsTest, OpenFailureReturned)
{
    Register({MakeEntry("A", "a", CreateFake<0>), MakeEntry("B", "b", CreateFake<1>)});
    MakeFile(L"x.dat", {1});
    g_scripts[0].openResult = E_OUTOFMEMORY;
    EXPECT_EQ(E_OUTOFMEMORY, Open());
    EXPECT_EQ((std::vector<int>{0}), CalledFormats());
    EXPECT_FALSE(m_opened.handler);
}

}  // namespace
