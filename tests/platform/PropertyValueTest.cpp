#include "platform/PropertyValue.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <cwchar>

#include "platform/OutOfMemory.h"
#include "support/FakeStreams.h"

namespace {

// Watches the COM task allocator, which BSTRs come from, and can make allocations fail.
class CAllocationSpy : public IMallocSpy {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        *out = nullptr;
        if (!SameInterfaceId(iid, IID_IUnknown) && !SameInterfaceId(iid, IID_IMallocSpy))
            return E_NOINTERFACE;
        *out = static_cast<IMallocSpy*>(this);
        return S_OK;
    }
    // The spy lives in the fixture; COM's references do not own it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP_(SIZE_T) PreAlloc(SIZE_T size) override
    {
        m_allocations++;
        return m_failAllocations ? 0 : size;
    }
    STDMETHODIMP_(void*) PostAlloc(void* block) override { return block; }
    STDMETHODIMP_(void*) PreFree(void* block, BOOL) override
    {
        if (block)
            m_frees++;
        return block;
    }
    STDMETHODIMP_(void) PostFree(BOOL) override {}
    STDMETHODIMP_(SIZE_T) PreRealloc(void* block, SIZE_T size, void** newBlock, BOOL) override
    {
        *newBlock = block;
        return size;
    }
    STDMETHODIMP_(void*) PostRealloc(void* block, BOOL) override { return block; }
    STDMETHODIMP_(void*) PreGetSize(void* block, BOOL) override { return block; }
    STDMETHODIMP_(SIZE_T) PostGetSize(SIZE_T size, BOOL) override { return size; }
    STDMETHODIMP_(void*) PreDidAlloc(void* block, BOOL) override { return block; }
    STDMETHODIMP_(int) PostDidAlloc(void*, BOOL, int actual) override { return actual; }
    STDMETHODIMP_(void) PreHeapMinimize() override {}
    STDMETHODIMP_(void) PostHeapMinimize() override {}

    int m_allocations = 0;
    int m_frees = 0;
    bool m_failAllocations = false;
};

class PropertyValueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        // Freed strings would otherwise wait in oleaut32's cache and never reach the allocator.
        using SetOaNoCacheFunction = void(WINAPI*)();
        const auto setOaNoCache = reinterpret_cast<SetOaNoCacheFunction>(reinterpret_cast<void*>(
            ::GetProcAddress(::GetModuleHandleW(L"oleaut32.dll"), "SetOaNoCache")));
        ASSERT_NE(setOaNoCache, nullptr);
        setOaNoCache();
        ASSERT_EQ(::CoRegisterMallocSpy(&m_spy), S_OK);
    }
    void TearDown() override
    {
        ::CoRevokeMallocSpy();
        ::CoUninitialize();
    }

    static CWideString Text(const wchar_t* text, uint32_t length)
    {
        return CWideString(CWideString::CStringBase(text, length));
    }

    CAllocationSpy m_spy;
};

struct CKindCase {
    const char* name;
    VARTYPE kind;
    void (*set)(CPropertyValue&);
    UINT64 expected;  // the value as the record's low 64 bits
};

class PropertyValueSetTest : public ::testing::TestWithParam<CKindCase> {};

}  // namespace

// The record is exactly a PROPVARIANT and starts empty.
TEST(PropertyValueLayoutTest, IsAPropVariant)
{
    static_assert(sizeof(CPropertyValue) == 24, "24 bytes on x86-64");
    CPropertyValue value;
    EXPECT_EQ(value.vt, VT_EMPTY);
    PROPVARIANT* record = &value;
    EXPECT_EQ(static_cast<void*>(record), static_cast<void*>(&value));
}

// Each setter stores its kind and value, over any earlier kind.
TEST_P(PropertyValueSetTest, StoresKindAndValue)
{
    const CKindCase& c = GetParam();
    CPropertyValue fresh;
    c.set(fresh);
    EXPECT_EQ(fresh.vt, c.kind);
    EXPECT_EQ(fresh.uhVal.QuadPart, c.expected);

    CPropertyValue reused;
    reused.SetUInt64(0xFFFFFFFFFFFFFFFFull);
    reused.SetFileTime({1, 2});
    c.set(reused);
    EXPECT_EQ(reused.vt, c.kind);
    EXPECT_EQ(reused.uhVal.QuadPart & 0xFFFFFFFFull, c.expected & 0xFFFFFFFFull);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PropertyValueSetTest,
    ::testing::Values(
        CKindCase{"FileTime", VT_FILETIME,
                  [](CPropertyValue& v) {
                      v.SetFileTime({0x89ABCDEF, 0x01234567});
                  },
                  0x0123456789ABCDEFull},
        CKindCase{"UInt32", VT_UI4, [](CPropertyValue& v) { v.SetUInt32(0xDEADBEEF); }, 0xDEADBEEF},
        CKindCase{"UInt64", VT_UI8, [](CPropertyValue& v) { v.SetUInt64(0x1122334455667788); },
                  0x1122334455667788},
        CKindCase{"BoolTrue", VT_BOOL, [](CPropertyValue& v) { v.SetBool(true); }, 0xFFFF},
        CKindCase{"BoolFalse", VT_BOOL, [](CPropertyValue& v) { v.SetBool(false); }, 0}),
    [](const ::testing::TestParamInfo<CKindCase>& info) { return info.param.name; });

// Set text stores a copy of the whole string, embedded zeros included.
TEST_F(PropertyValueTest, SetTextCopies)
{
    CPropertyValue value;
    const CWideString text = Text(L"a\0bc", 4);
    value.SetText(text);
    EXPECT_EQ(value.vt, VT_BSTR);
    ASSERT_NE(value.bstrVal, nullptr);
    EXPECT_NE(static_cast<const wchar_t*>(value.bstrVal), text.Ptr());
    EXPECT_EQ(::SysStringLen(value.bstrVal), 4u);
    EXPECT_EQ(std::wmemcmp(value.bstrVal, L"a\0bc", 4), 0);
}

// Setting a text record to a number frees the text first.
TEST_F(PropertyValueTest, SetNumberOverTextFreesText)
{
    CPropertyValue value;
    value.SetText(Text(L"abc", 3));
    const int frees = m_spy.m_frees;
    value.SetUInt32(7);
    EXPECT_EQ(m_spy.m_frees, frees + 1);
    EXPECT_EQ(value.vt, VT_UI4);
    EXPECT_EQ(value.ulVal, 7u);
}

// Clearing frees a text; clearing a file time succeeds without VariantClear, which refuses it.
TEST_F(PropertyValueTest, ClearFreesTextAndKeepsFileTimeAwayFromVariantClear)
{
    CPropertyValue text;
    text.SetText(Text(L"xyz", 3));
    const int frees = m_spy.m_frees;
    EXPECT_EQ(text.Clear(), S_OK);
    EXPECT_EQ(m_spy.m_frees, frees + 1);
    EXPECT_EQ(text.vt, VT_EMPTY);

    PROPVARIANT raw = {};
    raw.vt = VT_FILETIME;
    EXPECT_EQ(::VariantClear(reinterpret_cast<VARIANTARG*>(&raw)), DISP_E_BADVARTYPE);
    CPropertyValue time;
    time.SetFileTime({5, 6});
    EXPECT_EQ(time.Clear(), S_OK);
    EXPECT_EQ(time.vt, VT_EMPTY);
    EXPECT_EQ(time.uhVal.QuadPart, 0u);
}

// Kinds that own something go through VariantClear: an interface pointer is released.
TEST_F(PropertyValueTest, ClearReleasesAnInterface)
{
    CFakeWriter object;
    {
        CPropertyValue value;
        object.AddRef();
        value.vt = VT_UNKNOWN;
        value.punkVal = static_cast<ISequentialWriter*>(&object);
        EXPECT_EQ(value.Clear(), S_OK);
        EXPECT_EQ(value.vt, VT_EMPTY);
    }
    EXPECT_TRUE(object.Balanced());
}

// A kind VariantClear rejects gives its failure; a setter then stores its value all the same.
TEST_F(PropertyValueTest, FailingClearIsReportedAndOverwritten)
{
    CPropertyValue value;
    value.vt = 0x0FFF;
    EXPECT_EQ(value.Clear(), DISP_E_BADVARTYPE);
    EXPECT_EQ(value.ClearIfNotEmpty(), DISP_E_BADVARTYPE);
    value.SetUInt32(3);
    EXPECT_EQ(value.vt, VT_UI4);
    EXPECT_EQ(value.ulVal, 3u);
}

// Clear if not empty leaves an empty record untouched.
TEST_F(PropertyValueTest, ClearIfNotEmptyOnEmpty)
{
    CPropertyValue value;
    value.wReserved1 = 9;
    EXPECT_EQ(value.ClearIfNotEmpty(), S_OK);
    EXPECT_EQ(value.wReserved1, 9);
    value.SetBool(true);
    EXPECT_EQ(value.ClearIfNotEmpty(), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
}

// A text that cannot be allocated throws the "out of memory" exception.
TEST_F(PropertyValueTest, SetTextOutOfMemoryThrows)
{
    CPropertyValue value;
    m_spy.m_failAllocations = true;
    try {
        value.SetText(Text(L"abc", 3));
        ADD_FAILURE() << "no exception";
    } catch (const COutOfMemory& e) {
        EXPECT_STREQ(e.text, "out of memory");
    }
    m_spy.m_failAllocations = false;
}

// Allocate text gives a text of the asked length, or VT_ERROR with E_OUTOFMEMORY.
TEST_F(PropertyValueTest, AllocateText)
{
    CPropertyValue value;
    value.SetText(Text(L"old", 3));
    const int frees = m_spy.m_frees;
    EXPECT_EQ(value.AllocateText(5), S_OK);
    EXPECT_EQ(m_spy.m_frees, frees + 1);
    EXPECT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(::SysStringLen(value.bstrVal), 5u);

    m_spy.m_failAllocations = true;
    EXPECT_EQ(value.AllocateText(5), E_OUTOFMEMORY);
    m_spy.m_failAllocations = false;
    EXPECT_EQ(value.vt, VT_ERROR);
    EXPECT_EQ(value.scode, E_OUTOFMEMORY);
}

// Moving into a record that holds a text frees that text; the source becomes empty.
TEST_F(PropertyValueTest, MoveFreesDestinationTextAndEmptiesSource)
{
    CPropertyValue source;
    source.SetText(Text(L"new", 3));
    const BSTR moved = source.bstrVal;
    CPropertyValue destination;
    destination.SetText(Text(L"old", 3));
    const int frees = m_spy.m_frees;
    EXPECT_EQ(source.MoveTo(&destination), S_OK);
    EXPECT_EQ(m_spy.m_frees, frees + 1);
    EXPECT_EQ(destination.vt, VT_BSTR);
    EXPECT_EQ(destination.bstrVal, moved);
    EXPECT_EQ(source.vt, VT_EMPTY);
    EXPECT_EQ(source.Clear(), S_OK);
    EXPECT_EQ(m_spy.m_frees, frees + 1);
}

// Moving into a plain PROPVARIANT works as well.
TEST_F(PropertyValueTest, MoveIntoPlainRecord)
{
    CPropertyValue source;
    source.SetUInt64(12345);
    PROPVARIANT raw = {};
    EXPECT_EQ(source.MoveTo(&raw), S_OK);
    EXPECT_EQ(raw.vt, VT_UI8);
    EXPECT_EQ(raw.uhVal.QuadPart, 12345u);
    EXPECT_EQ(source.vt, VT_EMPTY);
}

// A destination that cannot be cleared stops the move; nothing changes hands.
TEST_F(PropertyValueTest, MoveStopsWhenDestinationClearFails)
{
    CPropertyValue source;
    source.SetUInt32(1);
    PROPVARIANT raw = {};
    raw.vt = 0x0FFF;
    EXPECT_EQ(source.MoveTo(&raw), DISP_E_BADVARTYPE);
    EXPECT_EQ(raw.vt, 0x0FFF);
    EXPECT_EQ(source.vt, VT_UI4);
    EXPECT_EQ(source.ulVal, 1u);
}
