#include "launcher/UniqueFolder.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TempDirFixture.h"

namespace {

class UniqueFolderTest : public CTempDirFixture {
protected:
    // Puts a folder or a file on the first candidate, which the test computes itself from the
    // tick count read just before the call, and expects MakeUniqueFolder to skip it. The tick
    // count may move on during the call, so every candidate of the ticks the call spanned is
    // accepted; the attempt is repeated until one shows the skip.
    void ExpectSkip(const std::wstring& base, bool asFile);
};

uint32_t FirstSeed(DWORD tick)
{
    return ::GetCurrentProcessId() ^ (((::GetCurrentThreadId() << 2) ^ tick) << 12);
}

void UniqueFolderTest::ExpectSkip(const std::wstring& base, bool asFile)
{
    for (int attempt = 0; attempt < 50; attempt++) {
        const DWORD before = ::GetTickCount();
        const std::wstring blocked = base + FormatUniqueSuffix(FirstSeed(before)).Ptr();
        if (asFile) {
            HANDLE file = ::CreateFileW(blocked.c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_ALWAYS, 0, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, file);
            ::CloseHandle(file);
        } else {
            ASSERT_TRUE(::CreateDirectoryW(blocked.c_str(), nullptr));
        }
        CWideString made;
        ASSERT_TRUE(MakeUniqueFolder(base.c_str(), made));
        const DWORD after = ::GetTickCount();
        const std::wstring path = made.Ptr();
        EXPECT_NE(blocked, path);

        bool skipped = false;
        bool plausible = false;
        for (DWORD seedTick = before; seedTick - before <= after - before; seedTick++) {
            if (seedTick != before) {
                plausible |= path == base + FormatUniqueSuffix(FirstSeed(seedTick)).Ptr();
                continue;
            }
            for (DWORD stepTick = before; stepTick - before <= after - before; stepTick++) {
                const uint32_t second = FirstSeed(before) + stepTick + 2;
                skipped |= path == base + FormatUniqueSuffix(second).Ptr();
            }
        }
        EXPECT_TRUE(skipped || plausible) << "unexpected candidate " << path;
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES &&
                    (attributes & FILE_ATTRIBUTE_DIRECTORY));
        ::RemoveDirectoryW(path.c_str());
        if (asFile)
            ::DeleteFileW(blocked.c_str());
        else
            ::RemoveDirectoryW(blocked.c_str());
        if (skipped)
            return;
    }
    FAIL() << "the blocked first candidate was never the one the call began with";
}

// The digits run from the least significant nibble up, upper case.
TEST_F(UniqueFolderTest, SuffixDigitOrder)
{
    EXPECT_STREQ(L"DCBA0000", FormatUniqueSuffix(0x0000ABCDu).Ptr());
    EXPECT_STREQ(L"00000000", FormatUniqueSuffix(0).Ptr());
    EXPECT_STREQ(L"FFFFFFFF", FormatUniqueSuffix(0xFFFFFFFFu).Ptr());
    EXPECT_STREQ(L"87654321", FormatUniqueSuffix(0x12345678u).Ptr());
}

// The first candidate follows from the process id, thread id and tick count; when a folder or a
// file has its name, the next one adds the tick count plus 2.
TEST_F(UniqueFolderTest, SkipsExistingCandidate)
{
    for (const bool asFile : {false, true}) {
        SCOPED_TRACE(asFile ? "file in the way" : "folder in the way");
        ExpectSkip(PathOf(asFile ? L"f7zS" : L"d7zS"), asFile);
    }
}

// Two calls in a row get two folders.
TEST_F(UniqueFolderTest, TwoCallsGiveTwoFolders)
{
    const std::wstring base = PathOf(L"u");
    CWideString first;
    ASSERT_TRUE(MakeUniqueFolder(base.c_str(), first));
    CWideString second;
    ASSERT_TRUE(MakeUniqueFolder(base.c_str(), second));
    EXPECT_STRNE(first.Ptr(), second.Ptr());
    EXPECT_EQ(base.size() + 8, std::wstring(second.Ptr()).size());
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
