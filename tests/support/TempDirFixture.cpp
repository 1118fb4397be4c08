/*
 * Gives each test its own newly created folder under the temporary path and deletes it afterwards.
 * It also has helpers to write, read and recursively delete files there. PathOf and MakeFile build
 * on m_dir, which SetUp fills. TearDown deletes only when m_dir was set.
 */
#include "support/TempDirFixture.h"

void CTempDirFixture::SetUp()
{
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    // A result above MAX_PATH is the buffer size needed, not a path, and 0 means failure.
    ASSERT_TRUE(length != 0 && length <= MAX_PATH);
    std::wstring base(temp, length);
    if (base.back() == L'\\')
        base.pop_back();
    // Process id, tick count and a counter keep names apart across concurrently running test
    // programs and within one process.
    static unsigned s_sequence = 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        const std::wstring candidate = base + L"\\vtest" +
                                       std::to_wstring(::GetCurrentProcessId()) + L"_" +
                                       std::to_wstring(::GetTickCount()) + L"_" +
                                       std::to_wstring(s_sequence++);
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            m_dir = candidate;
            return;
        }
        // Only a name clash is retried; any other error fails at once, and after 100 clashes the
        // fixture gives up.
        ASSERT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    }
    FAIL() << "no fresh temporary folder";
}

void CTempDirFixture::TearDown()
{
    if (!m_dir.empty()) {
        EXPECT_TRUE(DeleteTree(m_dir));
    }
    m_dir.clear();
}

std::wstring CTempDirFixture::MakeFile(const std::wstring& name,
                                       const std::vector<uint8_t>& bytes) const
{
    const std::wstring path = PathOf(name);
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    if (file == INVALID_HANDLE_VALUE)
        return path;
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t left = bytes.size() - done;
        DWORD written = 0;
        // At most 16 MiB goes per call so the count fits a DWORD; a zero-byte write fails instead
        // of looping forever.
        const DWORD chunk = left > 0x1000000 ? 0x1000000 : static_cast<DWORD>(left);
        if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            ADD_FAILURE() << "cannot write the test file";
            break;
        }
        done += written;
    }
    ::CloseHandle(file);
    return path;
}

std::vector<uint8_t> CTempDirFixture::ReadWholeFile(const std::wstring& path)
{
    std::vector<uint8_t> bytes;
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    uint8_t buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, buffer, sizeof(buffer), &got, nullptr)) {
            ADD_FAILURE() << "cannot read the test file";
            break;
        }
        // ReadFile reports end of file as success with zero bytes read.
        if (got == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    ::CloseHandle(file);
    return bytes;
}

bool CTempDirFixture::DeleteTree(const std::wstring& path)
{
    // Tests make trees past MAX_PATH; the extended form reaches every level.
    if (path.size() > 2 && path[1] == L':')
        return DeleteTree(L"\\\\?\\" + path);
    WIN32_FIND_DATAW entry;
    HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            // A link is the test's to remove: going through it would reach its target.
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                continue;
            const std::wstring child = path + L"\\" + name;
            // A read-only file cannot be deleted, so the attribute is cleared before deleting or
            // descending.
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                DeleteTree(child);
            else
                ::DeleteFileW(child.c_str());
        } while (::FindNextFileW(find, &entry));
        ::FindClose(find);
    }
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // Entry failures are not reported themselves; any leftover entry, including a skipped link,
    // makes this removal fail.
    return ::RemoveDirectoryW(path.c_str()) != FALSE;
}
