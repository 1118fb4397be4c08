#include "launcher/ProgramLookup.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/FolderQueries.h"
#include "support/TempDirFixture.h"
#include "support/WideText.h"

namespace {

// The fixture's folder stands for the run's temporary folder; "elsewhere" is a folder outside
// it that tests put on PATH or make current.
class ProgramLookupTest : public CTempDirFixture {
protected:
    void SetUp() override
    {
        CTempDirFixture::SetUp();
        ASSERT_TRUE(::CreateDirectoryW(PathOf(L"temp").c_str(), nullptr));
        ASSERT_TRUE(::CreateDirectoryW(PathOf(L"elsewhere").c_str(), nullptr));
        m_hadPath = GetEnvironmentText(L"PATH", m_savedPath);
        ASSERT_TRUE(GetCurrentFolder(m_savedCurrent));
    }
    void TearDown() override
    {
        ::SetEnvironmentVariableW(L"PATH", m_hadPath ? m_savedPath.Ptr() : nullptr);
        SetCurrentFolder(m_savedCurrent);
        for (const std::wstring& planted : m_planted)
            ::DeleteFileW(planted.c_str());
        CTempDirFixture::TearDown();
    }

    std::wstring Temp() const { return PathOf(L"temp"); }

    std::wstring LookUp(const wchar_t* name, EProgramExtension extension, bool& found) const
    {
        return Str(LookUpProgram(name, Temp().c_str(), extension, found));
    }

    // A file beside the running test program, deleted again at the end.
    std::wstring PlantBesideProgram(const std::wstring& name)
    {
        CWideString module;
        EXPECT_TRUE(GetModulePath(nullptr, module));
        std::wstring path = Str(module);
        path = path.substr(0, path.rfind(L'\\') + 1) + name;
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                    nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, file);
        ::CloseHandle(file);
        m_planted.push_back(path);
        return path;
    }

    bool m_hadPath = false;
    CWideString m_savedPath;
    CWideString m_savedCurrent;
    std::vector<std::wstring> m_planted;
};

// A bare name the temporary folder holds is taken from there by its full path, also when the
// program's own folder, the current folder and PATH hold a file of that name too.
TEST_F(ProgramLookupTest, TemporaryFolderComesFirst)
{
    const std::wstring name = L"vellicor-lookup-" + std::to_wstring(::GetCurrentProcessId()) +
                              L".exe";
    MakeFile(L"temp\\" + name, {1});
    MakeFile(L"elsewhere\\" + name, {2});
    PlantBesideProgram(name);
    ASSERT_TRUE(SetCurrentFolder(PathOf(L"elsewhere").c_str()));
    ASSERT_TRUE(::SetEnvironmentVariableW(L"PATH", PathOf(L"elsewhere").c_str()));
    bool found = false;
    EXPECT_EQ(Temp() + L"\\" + name, LookUp(name.c_str(), EProgramExtension::AsGiven, found));
    EXPECT_TRUE(found);
}

// Outside the temporary folder a bare name is looked for in the system folders and the
// absolute folders of PATH only: a file beside the program or in the current folder, or in a
// relative PATH entry, is never taken; a name found nowhere stays in the temporary folder.
TEST_F(ProgramLookupTest, NeverTheProgramOrCurrentFolder)
{
    const std::wstring name = L"vellicor-planted-" + std::to_wstring(::GetCurrentProcessId()) +
                              L".exe";
    PlantBesideProgram(name);
    MakeFile(L"elsewhere\\" + name, {2});
    ASSERT_TRUE(SetCurrentFolder(PathOf(L"elsewhere").c_str()));
    ASSERT_TRUE(::SetEnvironmentVariableW(L"PATH", L".;elsewhere;;\"\""));
    bool found = true;
    EXPECT_EQ(Temp() + L"\\" + name, LookUp(name.c_str(), EProgramExtension::AsGiven, found));
    EXPECT_FALSE(found);

    // The same file in an absolute PATH entry, quoted as PATH entries may be, is found there.
    const std::wstring path = L"C:\\none;\"" + PathOf(L"elsewhere") + L"\"";
    ASSERT_TRUE(::SetEnvironmentVariableW(L"PATH", path.c_str()));
    EXPECT_EQ(PathOf(L"elsewhere") + L"\\" + name,
              LookUp(name.c_str(), EProgramExtension::AsGiven, found));
    EXPECT_TRUE(found);
}

// System programs come from the system folder; ".exe" goes on a name without an extension only
// when asked.
TEST_F(ProgramLookupTest, SystemProgramsAndExtensions)
{
    CWideString system;
    ASSERT_TRUE(GetSystemFolder(system));
    bool found = false;
    EXPECT_EQ(Str(system) + L"\\cmd.exe", LookUp(L"cmd.exe", EProgramExtension::AsGiven, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(Str(system) + L"\\cmd.exe", LookUp(L"cmd", EProgramExtension::AppendExe, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(Temp() + L"\\cmd", LookUp(L"cmd", EProgramExtension::AsGiven, found));
    EXPECT_FALSE(found);

    MakeFile(L"temp\\setup.exe", {1});
    EXPECT_EQ(Temp() + L"\\setup.exe", LookUp(L"setup", EProgramExtension::AppendExe, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(Temp() + L"\\setup.v2", LookUp(L"setup.v2", EProgramExtension::AppendExe, found));
    EXPECT_FALSE(found);
}

// Names with a folder part are taken against the temporary folder (dots folded), absolute
// ones as they are; neither is searched for.
TEST_F(ProgramLookupTest, NamesWithFolders)
{
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"temp\\tools.new").c_str(), nullptr));
    MakeFile(L"temp\\tools.new\\run.exe", {1});
    bool found = false;
    EXPECT_EQ(Temp() + L"\\tools.new\\run.exe",
              LookUp(L"tools.new\\run.exe", EProgramExtension::AsGiven, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(Temp() + L"\\tools.new\\run.exe",
              LookUp(L".\\tools.new\\run", EProgramExtension::AppendExe, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(Temp() + L"\\tools.new\\run.exe",
              LookUp(L"tools.new/x/../run.exe", EProgramExtension::AsGiven, found));
    EXPECT_TRUE(found);
    const std::wstring absolute = PathOf(L"elsewhere\\abs.exe");
    EXPECT_EQ(absolute, LookUp(absolute.c_str(), EProgramExtension::AppendExe, found));
    EXPECT_FALSE(found);
}

// Only a dot in the last component is an extension.
TEST(ProgramExtensionTest, HasExtension)
{
    EXPECT_TRUE(HasExtension(L"setup.exe"));
    EXPECT_TRUE(HasExtension(L"a\\b.c\\setup.msi"));
    EXPECT_FALSE(HasExtension(L"tools.new\\setup"));
    EXPECT_FALSE(HasExtension(L"setup"));
    EXPECT_TRUE(HasExtension(L".exe"));
}

}  // namespace
