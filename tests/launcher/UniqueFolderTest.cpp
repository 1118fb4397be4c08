#include "launcher/UniqueFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TempDirFixture.h"

namespace {

class UniqueFolderTest : public CTempDirFixture {
protected:
    // Puts a folder or a file on the first candidate of every tick count the call can begin at
    // (the test computes them itself), and expects MakeUniqueFolder to skip it and take the
    // second candidate: the first plus the tick count plus 2.
    void ExpectSkip(const std::wstring& base, bool asFile);
};

constexpr DWORD kBlockedTicks = 64;

uint32_t FirstSeed(DWORD tick)
{
    return ::GetCurrentProcessId() ^ (((::GetCurrentThreadId() << 2) ^ tick) << 12);
}

void Block(const std::wstring& path, bool asFile)
{
    if (asFile) {
        HANDLE file =
            ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        ::CloseHandle(file);
    } else {
        ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr));
    }
}

void Unblock(const std::wstring& path, bool asFile)
{
    if (asFile)
        ::DeleteFileW(path.c_str());
    else
        ::RemoveDirectoryW(path.c_str());
}

void UniqueFolderTest::ExpectSkip(const std::wstring& base, bool asFile)
{
    for (int attempt = 0; attempt < 20; attempt++) {
        const DWORD before = ::GetTickCount();
        std::vector<std::wstring> blocked;
        for (DWORD tick = before; tick - before < kBlockedTicks; tick++) {
            blocked.push_back(base + FormatUniqueSuffix(FirstSeed(tick)).Ptr());
            Block(blocked.back(), asFile);
        }
        CWideString made;
        const bool madeOne = MakeUniqueFolder(base.c_str(), made);
        const DWORD after = ::GetTickCount();
        const std::wstring path = made.Ptr();
        EXPECT_TRUE(madeOne);
        for (const std::wstring& name : blocked)
            EXPECT_NE(name, path);
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES &&
                    (attributes & FILE_ATTRIBUTE_DIRECTORY));

        bool skipped = false;
        for (DWORD seedTick = before; seedTick - before <= after - before; seedTick++) {
            for (DWORD stepTick = seedTick; stepTick - before <= after - before; stepTick++) {
                const uint32_t second = FirstSeed(seedTick) + stepTick + 2;
                skipped |= path == base + FormatUniqueSuffix(second).Ptr();
            }
        }
        ::RemoveDirectoryW(path.c_str());
        for (const std::wstring& name : blocked)
            Unblock(name, asFile);
        // A slow call (beyond the blocked ticks) or a second candidate that happened to be
        // blocked too is tried again.
        if (skipped && after - before < kBlockedTicks)
            return;
    }
    FAIL() << "the second candidate was never the one taken";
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
