#include "launcher/UniqueFolder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/TempDirFixture.h"

namespace {

class UniqueFolderTest : public CTempDirFixture {};

// Hands out the given values in order, then fails with ERROR_GEN_FAILURE; counts the calls.
class CScriptedValues {
public:
    explicit CScriptedValues(std::vector<uint32_t> values) : m_values(std::move(values)) {}

    CUniqueValueSource Source()
    {
        return [this](uint32_t& value) {
            m_calls++;
            if (m_next >= m_values.size()) {
                ::SetLastError(ERROR_GEN_FAILURE);
                return false;
            }
            value = m_values[m_next++];
            return true;
        };
    }
    size_t Calls() const { return m_calls; }

private:
    std::vector<uint32_t> m_values;
    size_t m_next = 0;
    size_t m_calls = 0;
};

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The digits run from the least significant nibble up, upper case.
TEST_F(UniqueFolderTest, SuffixDigitOrder)
{
    EXPECT_STREQ(L"DCBA0000", FormatUniqueSuffix(0x0000ABCDu).Ptr());
    EXPECT_STREQ(L"00000000", FormatUniqueSuffix(0).Ptr());
    EXPECT_STREQ(L"FFFFFFFF", FormatUniqueSuffix(0xFFFFFFFFu).Ptr());
    EXPECT_STREQ(L"87654321", FormatUniqueSuffix(0x12345678u).Ptr());
}

// Each candidate takes a fresh value; one whose name a folder or a file already has is
// skipped, and the next value is tried.
TEST_F(UniqueFolderTest, SkipsExistingCandidates)
{
    const std::wstring base = PathOf(L"7zS");
    ASSERT_TRUE(::CreateDirectoryW((base + L"11111111").c_str(), nullptr));
    MakeFile(L"7zS22222222", {1});
    CScriptedValues values({0x11111111u, 0x22222222u, 0x0000ABCDu});
    CWideString path;
    ASSERT_TRUE(MakeUniqueFolder(base.c_str(), path, nullptr, values.Source()));
    EXPECT_EQ(base + L"DCBA0000", std::wstring(path.Ptr()));
    EXPECT_TRUE(IsFolder(path.Ptr()));
    EXPECT_EQ(3u, values.Calls());
}

// A generator that fails stops the search: no folder, an empty path and the generator's
// reason; after 100 taken candidates the search gives up too.
TEST_F(UniqueFolderTest, GivesUp)
{
    CScriptedValues none({});
    CWideString path = L"left over";
    EXPECT_FALSE(MakeUniqueFolder(PathOf(L"x").c_str(), path, nullptr, none.Source()));
    EXPECT_TRUE(path.IsEmpty());
    EXPECT_EQ(static_cast<DWORD>(ERROR_GEN_FAILURE), ::GetLastError());

    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"y00000000").c_str(), nullptr));
    CScriptedValues same(std::vector<uint32_t>(150, 0));
    EXPECT_FALSE(MakeUniqueFolder(PathOf(L"y").c_str(), path, nullptr, same.Source()));
    EXPECT_TRUE(path.IsEmpty());
    EXPECT_EQ(100u, same.Calls());
}

// From the system's generator: calls in a row give folders of eight upper-case hex digits
// that all differ.
TEST_F(UniqueFolderTest, RandomNamesDiffer)
{
    const std::wstring base = PathOf(L"u");
    std::set<std::wstring> names;
    for (int i = 0; i < 64; i++) {
        CWideString path;
        ASSERT_TRUE(MakeUniqueFolder(base.c_str(), path));
        const std::wstring name(path.Ptr());
        ASSERT_EQ(base.size() + 8, name.size());
        for (size_t j = base.size(); j < name.size(); j++) {
            const wchar_t c = name[j];
            EXPECT_TRUE((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F')) << name;
        }
        names.insert(name);
    }
    EXPECT_EQ(64u, names.size());
}

// A base inside a missing folder stops at once with an empty path.
TEST_F(UniqueFolderTest, MissingParent)
{
    CWideString path = L"left over";
    EXPECT_FALSE(MakeUniqueFolder(PathOf(L"none\\7zS").c_str(), path));
    EXPECT_TRUE(path.IsEmpty());
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), ::GetLastError());
}

}  // namespace
