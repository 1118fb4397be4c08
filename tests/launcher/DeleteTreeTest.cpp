#include "launcher/DeleteTree.h"

#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/TempDirFixture.h"

namespace {

// ERROR_REPARSE_POINT_ENCOUNTERED: a link that the system would only open through.
constexpr DWORD kLinkEncountered = 4395;

class DeleteTreeTest : public CTempDirFixture {
protected:
    bool Exists(const std::wstring& path)
    {
        return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
};

// Files and folders at several levels go, read-only, hidden and system ones included.
TEST_F(DeleteTreeTest, DeletesReadOnlyFilesAndFolders)
{
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"tree").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"tree\\ro").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"tree\\ro\\deep").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"tree\\empty").c_str(), nullptr));
    MakeFile(L"tree\\plain.txt", {1, 2, 3});
    MakeFile(L"tree\\ro\\locked.bin", std::vector<uint8_t>(100, 9));
    MakeFile(L"tree\\ro\\deep\\hidden.sys", {4});
    ASSERT_TRUE(
        ::SetFileAttributesW(PathOf(L"tree\\ro\\locked.bin").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(::SetFileAttributesW(PathOf(L"tree\\ro\\deep\\hidden.sys").c_str(),
                                     FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                         FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(::SetFileAttributesW(PathOf(L"tree\\ro\\deep").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(::SetFileAttributesW(PathOf(L"tree\\ro").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(::SetFileAttributesW(PathOf(L"tree").c_str(), FILE_ATTRIBUTE_READONLY));

    EXPECT_TRUE(::DeleteTree(PathOf(L"tree").c_str()));
    EXPECT_FALSE(Exists(PathOf(L"tree")));
}

// A file is not a tree: ERROR_DIRECTORY, and the file stays.
TEST_F(DeleteTreeTest, RefusesFile)
{
    MakeFile(L"file", {1});
    EXPECT_FALSE(::DeleteTree(PathOf(L"file").c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_DIRECTORY), ::GetLastError());
    EXPECT_TRUE(Exists(PathOf(L"file")));
}

// Nothing there: false with the look-up's error.
TEST_F(DeleteTreeTest, MissingFolder)
{
    EXPECT_FALSE(::DeleteTree(PathOf(L"none").c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), ::GetLastError());
}

// A file held open without delete sharing stops the deletion; the folder stays until it is
// closed, and a second attempt then succeeds.
TEST_F(DeleteTreeTest, OpenFileStopsIt)
{
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"tree").c_str(), nullptr));
    MakeFile(L"tree\\open.txt", {1});
    HANDLE file = ::CreateFileW(PathOf(L"tree\\open.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    EXPECT_FALSE(::DeleteTree(PathOf(L"tree").c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), ::GetLastError());
    EXPECT_TRUE(Exists(PathOf(L"tree\\open.txt")));
    ::CloseHandle(file);
    EXPECT_TRUE(::DeleteTree(PathOf(L"tree").c_str()));
    EXPECT_FALSE(Exists(PathOf(L"tree")));
}

// Windows: a junction made through FSCTL_SET_REPARSE_POINT. Wine 8 refuses that
// (ERROR_NOT_SUPPORTED) and its CreateSymbolicLinkW creates nothing, but it shows a Unix
// symbolic link to a folder as a folder with FILE_ATTRIBUTE_REPARSE_POINT, so under Wine the
// link is made with /bin/ln through Wine's Unix process start.
class CFolderLink {
public:
    enum EKind { kNone, kJunction, kUnixLink };

    // Makes `link` point at the folder `target`; Kind() tells how, or kNone when it could not.
    CFolderLink(const std::wstring& link, const std::wstring& target) : m_link(link)
    {
        if (MakeJunction(target))
            m_kind = kJunction;
        else if (RunUnixTool(L"ln", {L"-s", UnixPath(target), UnixPath(link)}, /*linkExists=*/true))
            m_kind = kUnixLink;
    }
    ~CFolderLink()
    {
        // Wine cannot remove the link itself (see the test), so Unix removes it.
        if (m_kind == kUnixLink && ::GetFileAttributesW(m_link.c_str()) != INVALID_FILE_ATTRIBUTES)
            RunUnixTool(L"rm", {UnixPath(m_link)}, /*linkExists=*/false);
    }

    EKind Kind() const { return m_kind; }

private:
    bool MakeJunction(const std::wstring& target)
    {
        if (!::CreateDirectoryW(m_link.c_str(), nullptr))
            return false;
        HANDLE folder = ::CreateFileW(m_link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
        if (folder == INVALID_HANDLE_VALUE) {
            ::RemoveDirectoryW(m_link.c_str());
            return false;
        }
        // The mount-point reparse buffer: tag, data length, reserved, then substitute and print
        // names (offset and length in bytes each) and the names themselves.
        const std::wstring substitute = L"\\??\\" + target;
        const WORD nameBytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
        std::vector<BYTE> buffer(8 + 8 + nameBytes + 2 * sizeof(wchar_t), 0);
        const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
        const WORD dataLength = static_cast<WORD>(buffer.size() - 8);
        const WORD printOffset = static_cast<WORD>(nameBytes + sizeof(wchar_t));
        std::memcpy(&buffer[0], &tag, 4);
        std::memcpy(&buffer[4], &dataLength, 2);
        std::memcpy(&buffer[10], &nameBytes, 2);
        std::memcpy(&buffer[12], &printOffset, 2);
        std::memcpy(&buffer[16], substitute.c_str(), nameBytes);
        DWORD returned = 0;
        const BOOL made = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                            static_cast<DWORD>(buffer.size()), nullptr, 0,
                                            &returned, nullptr);
        ::CloseHandle(folder);
        if (!made)
            ::RemoveDirectoryW(m_link.c_str());
        return made != FALSE;
    }

    static std::wstring UnixPath(const std::wstring& path)
    {
        using UnixNameFunc = char*(CDECL*)(const wchar_t*);
        const auto unixName = reinterpret_cast<UnixNameFunc>(reinterpret_cast<void (*)()>(
            ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
        if (unixName == nullptr)
            return std::wstring();
        char* name = unixName(path.c_str());
        if (name == nullptr)
            return std::wstring();
        const std::wstring wide(name, name + std::strlen(name));
        ::HeapFree(::GetProcessHeap(), 0, name);
        return wide;
    }

    // Runs /bin/<tool> and waits until the link exists (or is gone), at most five seconds.
    bool RunUnixTool(const wchar_t* tool, const std::vector<std::wstring>& arguments,
                     bool linkExists)
    {
        std::wstring commandLine = tool;
        for (const std::wstring& argument : arguments) {
            if (argument.empty())
                return false;
            commandLine += L" \"" + argument + L"\"";
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        const std::wstring program = std::wstring(L"Z:\\bin\\") + tool;
        if (!::CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &process))
            return false;
        ::WaitForSingleObject(process.hProcess, 5000);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        for (int wait = 0; wait < 50; wait++) {
            const bool exists = ::GetFileAttributesW(m_link.c_str()) != INVALID_FILE_ATTRIBUTES;
            if (exists == linkExists)
                return true;
            ::Sleep(100);
        }
        return false;
    }

    std::wstring m_link;
    EKind m_kind = kNone;
};

// A link to a folder is removed without entering it: its target keeps every file.
TEST_F(DeleteTreeTest, LinkIsNotEntered)
{
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"target").c_str(), nullptr));
    MakeFile(L"target\\keep.txt", {7, 7, 7});
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"tree").c_str(), nullptr));
    CFolderLink link(PathOf(L"tree\\link"), PathOf(L"target"));
    if (link.Kind() == CFolderLink::kNone)
        GTEST_SKIP() << "this system can make no link to a folder";
    const DWORD attributes = ::GetFileAttributesW(PathOf(L"tree\\link").c_str());
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
    ASSERT_NE(0u, attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    MakeFile(L"tree\\other.txt", {1});

    const bool deleted = ::DeleteTree(PathOf(L"tree").c_str());
    const DWORD error = ::GetLastError();
    EXPECT_TRUE(Exists(PathOf(L"target\\keep.txt")));
    EXPECT_EQ((std::vector<uint8_t>{7, 7, 7}), ReadWholeFile(PathOf(L"target\\keep.txt")));
    if (link.Kind() == CFolderLink::kJunction) {
        EXPECT_TRUE(deleted);
        EXPECT_FALSE(Exists(PathOf(L"tree")));
    } else {
        // Wine opens what a link points to even when asked for the link itself, so there the
        // link cannot be deleted through a handle: it stays, and with it the tree.
        EXPECT_FALSE(deleted);
        EXPECT_EQ(kLinkEncountered, error);
        EXPECT_TRUE(Exists(PathOf(L"tree\\link")));
        EXPECT_FALSE(Exists(PathOf(L"tree\\other.txt")));
    }
}

// A link to an empty folder: deleting through the link would delete its target, which must
// stay, and so must a link given as the tree itself.
TEST_F(DeleteTreeTest, LinkedEmptyFolderStays)
{
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"empty").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"tree").c_str(), nullptr));
    CFolderLink inner(PathOf(L"tree\\link"), PathOf(L"empty"));
    if (inner.Kind() == CFolderLink::kNone)
        GTEST_SKIP() << "this system can make no link to a folder";
    CFolderLink outer(PathOf(L"outer"), PathOf(L"empty"));
    ASSERT_NE(CFolderLink::kNone, outer.Kind());

    const bool treeDeleted = ::DeleteTree(PathOf(L"tree").c_str());
    const DWORD treeError = ::GetLastError();
    const bool outerDeleted = ::DeleteTree(PathOf(L"outer").c_str());
    const DWORD outerError = ::GetLastError();
    EXPECT_TRUE(Exists(PathOf(L"empty")));
    if (inner.Kind() == CFolderLink::kJunction) {
        EXPECT_TRUE(treeDeleted);
        EXPECT_TRUE(outerDeleted);
        EXPECT_FALSE(Exists(PathOf(L"outer")));
    } else {
        EXPECT_FALSE(treeDeleted);
        EXPECT_EQ(kLinkEncountered, treeError);
        EXPECT_FALSE(outerDeleted);
        EXPECT_EQ(kLinkEncountered, outerError);
        EXPECT_TRUE(Exists(PathOf(L"outer")));
    }
}

// An entry held without delete sharing does not stop the others: everything else goes, the
// held file and its folders stay with ERROR_SHARING_VIOLATION, and a later call finishes.
TEST_F(DeleteTreeTest, GoesOnPastHeldEntries)
{
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"tree").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"tree\\a").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"tree\\z").c_str(), nullptr));
    MakeFile(L"tree\\a\\first.txt", {1});
    MakeFile(L"tree\\m-held.txt", {2});
    MakeFile(L"tree\\z\\last.txt", {3});
    MakeFile(L"tree\\zz.txt", {4});
    HANDLE held = ::CreateFileW(PathOf(L"tree\\m-held.txt").c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_FALSE(::DeleteTree(PathOf(L"tree").c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), ::GetLastError());
    EXPECT_TRUE(Exists(PathOf(L"tree\\m-held.txt")));
    for (const wchar_t* gone : {L"tree\\a", L"tree\\z", L"tree\\zz.txt"})
        EXPECT_FALSE(Exists(PathOf(gone))) << gone;
    ::CloseHandle(held);
    EXPECT_TRUE(::DeleteTree(PathOf(L"tree").c_str()));
    EXPECT_FALSE(Exists(PathOf(L"tree")));
}

// A folder some process keeps as its current folder (this one, here) cannot go itself, but
// everything in it still does; once it is left, a second call removes it.
TEST_F(DeleteTreeTest, CurrentFolderIsEmptiedAllTheSame)
{
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"tree").c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"tree\\sub").c_str(), nullptr));
    MakeFile(L"tree\\a.txt", {1});
    MakeFile(L"tree\\sub\\b.txt", {2});
    wchar_t saved[MAX_PATH + 1];
    ASSERT_NE(0u, ::GetCurrentDirectoryW(MAX_PATH + 1, saved));
    ASSERT_TRUE(::SetCurrentDirectoryW(PathOf(L"tree").c_str()));
    const bool deleted = ::DeleteTree(PathOf(L"tree").c_str());
    const DWORD error = ::GetLastError();
    ASSERT_TRUE(::SetCurrentDirectoryW(saved));
    EXPECT_FALSE(deleted);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), error);
    EXPECT_FALSE(Exists(PathOf(L"tree\\a.txt")));
    EXPECT_FALSE(Exists(PathOf(L"tree\\sub")));
    EXPECT_TRUE(::DeleteTree(PathOf(L"tree").c_str()));
    EXPECT_FALSE(Exists(PathOf(L"tree")));
}

// Trees deeper than MAX_PATH go as well, read-only entries at the bottom included.
TEST_F(DeleteTreeTest, DeletesLongTrees)
{
    std::wstring relative = L"tree";
    ASSERT_TRUE(::CreateDirectoryW(PathOf(relative).c_str(), nullptr));
    while (PathOf(relative).size() < 420) {
        relative += L"\\level-with-a-longish-name";
        ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + PathOf(relative)).c_str(), nullptr));
    }
    const std::wstring file = L"\\\\?\\" + PathOf(relative + L"\\bottom.txt");
    HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_READONLY, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    ::CloseHandle(handle);
    EXPECT_TRUE(::DeleteTree(PathOf(L"tree").c_str()));
    EXPECT_FALSE(Exists(PathOf(L"tree")));
}

}  // namespace
