#include "archive/FormatRegistry.h"

#include <gtest/gtest.h>

#include "archive/PropertyIds.h"
#include "platform/PropertyValue.h"

namespace {

class CRegistryHolder {
public:
    CRegistryHolder() : m_registry(new CFormatRegistry()) {}
    CFormatRegistry* operator->() const { return m_registry.Get(); }
    CFormatRegistry* Get() const { return m_registry.Get(); }

private:
    CComPtr<CFormatRegistry> m_registry;
};

// LoadFormats gives one format named "7z" with the single extension pair ("7z", empty).
TEST(FormatRegistryTest, LoadsTheSevenZipFormat)
{
    CRegistryHolder registry;
    ASSERT_EQ(S_OK, registry->LoadFormats());
    ASSERT_EQ(1u, registry->FormatCount());
    const CFormatInfo& info = registry->Format(0);
    EXPECT_TRUE(EqualsAscii(info.name, "7z"));
    EXPECT_EQ(0x0008, info.flags);
    EXPECT_EQ(7, info.formatId);
    EXPECT_EQ(6, info.signatureSize);
    EXPECT_EQ(0, info.signatureOffset);
    ASSERT_EQ(1u, info.extensions.size());
    EXPECT_TRUE(EqualsAscii(info.extensions[0].extension, "7z"));
    EXPECT_TRUE(info.extensions[0].additionalExtension.IsEmpty());
}

// Loading twice does not duplicate the list.
TEST(FormatRegistryTest, LoadFormatsReplacesTheList)
{
    CRegistryHolder registry;
    registry->LoadFormats();
    registry->LoadFormats();
    EXPECT_EQ(1u, registry->FormatCount());
}

// FindExtension ignores case and gives -1 for an extension the format does not have.
TEST(FormatRegistryTest, FindExtension)
{
    CRegistryHolder registry;
    registry->LoadFormats();
    const CFormatInfo& info = registry->Format(0);
    EXPECT_EQ(0, info.FindExtension(L"7z"));
    EXPECT_EQ(0, info.FindExtension(L"7Z"));
    EXPECT_EQ(-1, info.FindExtension(L"exe"));
    EXPECT_EQ(-1, info.FindExtension(L""));
}

// Extensions split at runs of blanks; "*" as additional extension gives an empty one.
TEST(FormatRegistryTest, ExtensionPairs)
{
    CFormatEntry entry = {};
    entry.name = "test";
    entry.extensions = "a  b";
    entry.additionalExtensions = "* x";
    const CFormatInfo info = MakeFormatInfo(entry);
    ASSERT_EQ(2u, info.extensions.size());
    EXPECT_TRUE(EqualsAscii(info.extensions[0].extension, "a"));
    EXPECT_TRUE(info.extensions[0].additionalExtension.IsEmpty());
    EXPECT_TRUE(EqualsAscii(info.extensions[1].extension, "b"));
    EXPECT_TRUE(EqualsAscii(info.extensions[1].additionalExtension, "x"));
    EXPECT_EQ(1, info.FindExtension(L"B"));
}

// Splitting at blanks: leading, trailing and repeated blanks make no empty words.
TEST(FormatRegistryTest, SplitAtBlanks)
{
    EXPECT_TRUE(SplitAtBlanks(nullptr).empty());
    EXPECT_TRUE(SplitAtBlanks("   ").empty());
    const std::vector<CWideString> words = SplitAtBlanks("  one two   three ");
    ASSERT_EQ(3u, words.size());
    EXPECT_TRUE(EqualsAscii(words[0], "one"));
    EXPECT_TRUE(EqualsAscii(words[1], "two"));
    EXPECT_TRUE(EqualsAscii(words[2], "three"));
}

// Fewer additional words than extensions leave the later pairs without one.
TEST(FormatRegistryTest, MissingAdditionalExtensionsAreEmpty)
{
    CFormatEntry entry = {};
    entry.name = "t";
    entry.extensions = "a b c";
    entry.additionalExtensions = "x";
    const CFormatInfo info = MakeFormatInfo(entry);
    ASSERT_EQ(3u, info.extensions.size());
    EXPECT_TRUE(EqualsAscii(info.extensions[0].additionalExtension, "x"));
    EXPECT_TRUE(info.extensions[1].additionalExtension.IsEmpty());
    EXPECT_TRUE(info.extensions[2].additionalExtension.IsEmpty());
}

// The registry answers IUnknown only, and counts its references.
TEST(FormatRegistryTest, AnswersOnlyIUnknown)
{
    CRegistryHolder registry;
    IUnknown* unknown = nullptr;
    ASSERT_EQ(S_OK, registry->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
    EXPECT_EQ(static_cast<IUnknown*>(registry.Get()), unknown);
    EXPECT_EQ(1u, unknown->Release());
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, registry->QueryInterface(IArchiveHandler::kId, &other));
    EXPECT_EQ(nullptr, other);
}

// CreateHandler stores a new 7z handler with one reference, releasing what the pointer held.
TEST(FormatRegistryTest, CreateHandlerMakesAFreshHandler)
{
    CRegistryHolder registry;
    registry->LoadFormats();
    CComPtr<IArchiveHandler> handler;
    ASSERT_EQ(S_OK, registry->CreateHandler(0, handler));
    ASSERT_NE(nullptr, handler.Get());
    IArchiveHandler* first = handler.Get();
    first->AddRef();
    ASSERT_EQ(S_OK, registry->CreateHandler(0, handler));
    EXPECT_NE(first, handler.Get());
    EXPECT_EQ(0u, first->Release());  // the registry's call released its reference

    CPropertyValue flags;
    ASSERT_EQ(S_OK, handler->GetHandlerProperty(kpidErrorFlags, &flags));
    EXPECT_EQ(VT_UI4, flags.vt);
    EXPECT_EQ(kErrorFlagIsNotArchive, flags.ulVal);
}

IArchiveHandler* ThrowingCreate()
{
    throw 1;
}

// An exception of the creating function becomes E_OUTOFMEMORY.
TEST(FormatRegistryTest, CreateHandlerTurnsExceptionsIntoOutOfMemory)
{
    CFormatEntry entry = {};
    entry.name = "broken";
    entry.extensions = "x";
    entry.createHandler = ThrowingCreate;
    static CRegistrationTable<CFormatEntry> table;
    table.count = 0;
    table.Add(&entry);
    CRegistryHolder registry;
    registry->LoadFormatsFrom(table);
    CComPtr<IArchiveHandler> handler;
    EXPECT_EQ(E_OUTOFMEMORY, registry->CreateHandler(0, handler));
    EXPECT_EQ(nullptr, handler.Get());
}

}  // namespace
