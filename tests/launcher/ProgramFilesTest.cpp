#include "launcher/ProgramFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/InstallerProgram.h"
#include "support/TempDirFixture.h"
#include "support/WideText.h"

namespace {

// A copy of the installer program mapped (and moved) by the loader stands for the started
// installer.
class ProgramFilesTest : public CTempDirFixture {
protected:
    void SetUp() override
    {
        CTempDirFixture::SetUp();
        m_program = MarkedAsLibrary(ReadInstallerProgram());
        ASSERT_FALSE(m_program.empty());
        m_path = MakeFile(L"Setup.EXE", m_program);
        m_module = ::LoadLibraryExW(m_path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
        ASSERT_NE(nullptr, m_module) << ::GetLastError();
        ASSERT_TRUE(m_image.Attach(m_module));
    }
    void TearDown() override
    {
        if (m_module != nullptr)
            ::FreeLibrary(m_module);
        CTempDirFixture::TearDown();
    }

    // What another program gets when it tries to rename, write or delete the file at `path`:
    // the three Windows errors (0 for success).
    static std::vector<DWORD> TryToChange(const std::wstring& path)
    {
        const std::wstring moved = path + L".moved";
        std::vector<DWORD> errors;
        errors.push_back(::MoveFileExW(path.c_str(), moved.c_str(), 0) ? 0 : ::GetLastError());
        const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr);
        errors.push_back(file == INVALID_HANDLE_VALUE ? ::GetLastError() : 0);
        if (file != INVALID_HANDLE_VALUE)
            ::CloseHandle(file);
        errors.push_back(::DeleteFileW(path.c_str()) ? 0 : ::GetLastError());
        return errors;
    }

    std::vector<uint8_t> m_program;
    std::wstring m_path;
    HMODULE m_module = nullptr;
    CMappedImage m_image;
};

const std::vector<DWORD> kRefused = {ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION,
                                     ERROR_SHARING_VIOLATION};

}  // namespace

// The program's file and its ".dat" sibling (the stem keeps its case) are held so that nobody
// can rename, write or delete them; the paths still lead to them; once closed they can.
TEST_F(ProgramFilesTest, HoldsTheFilesAgainstChanges)
{
    const std::wstring dat = MakeFile(L"Setup.dat", {1, 2, 3});
    CWideString message;
    {
        CProgramFiles files;
        ASSERT_TRUE(files.Open(m_path.c_str(), m_image, message)) << Str(message);
        const CArchiveFiles archive = files.ArchiveFiles();
        EXPECT_EQ(&files.Program(), archive.program);
        ASSERT_NE(nullptr, archive.dat);
        uint8_t bytes[3] = {};
        UINT32 got = 0;
        EXPECT_TRUE(archive.dat->ReadAllAt(0, bytes, 3, got));
        EXPECT_EQ(3u, got);
        EXPECT_EQ(3, bytes[2]);

        EXPECT_EQ(kRefused, TryToChange(m_path));
        EXPECT_EQ(kRefused, TryToChange(dat));
        EXPECT_TRUE(files.StillInPlace(message)) << Str(message);
    }
    EXPECT_TRUE(::MoveFileExW(dat.c_str(), (dat + L".moved").c_str(), 0)) << ::GetLastError();
}

// Without a sibling (or with a folder of its name) there is none for the run.
TEST_F(ProgramFilesTest, NoSibling)
{
    CWideString message;
    CProgramFiles files;
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"Setup.dat").c_str(), nullptr));
    ASSERT_TRUE(files.Open(m_path.c_str(), m_image, message)) << Str(message);
    EXPECT_EQ(nullptr, files.ArchiveFiles().dat);
    EXPECT_TRUE(files.StillInPlace(message));
}

// A file that is not the image, or none at all, fails with a message naming the file and why.
TEST_F(ProgramFilesTest, OtherFilesAreRefused)
{
    std::vector<uint8_t> other = WithConfigBlock(m_program, "Title=\"other\"");
    const std::wstring otherPath = MakeFile(L"other.exe", other);
    CWideString message;
    CProgramFiles files;
    EXPECT_FALSE(files.Open(otherPath.c_str(), m_image, message));
    EXPECT_EQ(0u, Str(message).find(L"The installer file '" + otherPath +
                                    L"' is not the program that was started: its section .text "
                                    L"differs at byte "))
        << Str(message);

    const std::wstring missing = PathOf(L"missing.exe");
    CProgramFiles none;
    EXPECT_FALSE(none.Open(missing.c_str(), m_image, message));
    EXPECT_EQ(0u, Str(message).find(L"Cannot open the installer file '" + missing + L"': "))
        << Str(message);
}
