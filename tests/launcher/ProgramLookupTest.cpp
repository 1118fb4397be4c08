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

namespace {

// Writes the default value of an App Paths key under `root` for the test, and removes the key
// again.
class CAppPathKey {
public:
    CAppPathKey(HKEY root, const std::wstring& name, DWORD type, const std::wstring& value)
        : m_root(root), m_key(L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + name)
    {
        HKEY key = nullptr;
        m_written = ::RegCreateKeyExW(root, m_key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                      &key, nullptr) == ERROR_SUCCESS &&
                    ::RegSetValueExW(key, nullptr, 0, type,
                                     reinterpret_cast<const BYTE*>(value.c_str()),
                                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
                        ERROR_SUCCESS;
        if (key != nullptr)
            ::RegCloseKey(key);
    }
    CAppPathKey(const CAppPathKey&) = delete;
    CAppPathKey& operator=(const CAppPathKey&) = delete;
    ~CAppPathKey() { ::RegDeleteKeyW(m_root, m_key.c_str()); }

    bool Written() const { return m_written; }

private:
    HKEY m_root;
    std::wstring m_key;
    bool m_written = false;
};

}  // namespace

// A URL scheme needs two characters before its colon; a drive letter and a path are no URL.
TEST(ProgramExtensionTest, Urls)
{
    EXPECT_TRUE(IsUrl(L"https://example.com/setup.exe"));
    EXPECT_TRUE(IsUrl(L"ms-settings:about"));
    EXPECT_TRUE(IsUrl(L"x+y.z-1:anything"));
    EXPECT_FALSE(IsUrl(L"C:\\setup.exe"));
    EXPECT_FALSE(IsUrl(L"c:setup.exe"));
    EXPECT_FALSE(IsUrl(L"setup.exe"));
    EXPECT_FALSE(IsUrl(L"1http://x"));
    EXPECT_FALSE(IsUrl(L"tools\\a:b"));
    EXPECT_FALSE(IsUrl(L""));
}

// App Paths as the shell reads it: the user's key before the machine's, ".exe" added to a name
// without an extension, variables expanded and quotes removed; names with a folder part and
// names nobody registered get nothing.
TEST(ProgramLookupAppPathTest, RegisteredPrograms)
{
    const std::wstring name = L"vellicor-app-" + std::to_wstring(::GetCurrentProcessId()) + L".exe";
    CWideString path;
    EXPECT_FALSE(LookUpAppPath(name.c_str(), path));

    const CAppPathKey machine(HKEY_LOCAL_MACHINE, name, REG_SZ, L"C:\\machine\\app.exe");
    ASSERT_TRUE(machine.Written());
    ASSERT_TRUE(LookUpAppPath(name.c_str(), path));
    EXPECT_EQ(L"C:\\machine\\app.exe", Str(path));
    const std::wstring stem = name.substr(0, name.size() - 4);
    ASSERT_TRUE(LookUpAppPath(stem.c_str(), path));
    EXPECT_EQ(L"C:\\machine\\app.exe", Str(path));

    {
        const CAppPathKey user(HKEY_CURRENT_USER, name, REG_EXPAND_SZ,
                               L"\"%VELLICOR_APP_FOLDER%\\app.exe\"");
        ASSERT_TRUE(user.Written());
        ASSERT_TRUE(::SetEnvironmentVariableW(L"VELLICOR_APP_FOLDER", L"D:\\user folder"));
        ASSERT_TRUE(LookUpAppPath(name.c_str(), path));
        EXPECT_EQ(L"D:\\user folder\\app.exe", Str(path));
        ::SetEnvironmentVariableW(L"VELLICOR_APP_FOLDER", nullptr);
    }
    ASSERT_TRUE(LookUpAppPath(name.c_str(), path));
    EXPECT_EQ(L"C:\\machine\\app.exe", Str(path));
    EXPECT_FALSE(LookUpAppPath((L"tools\\" + name).c_str(), path));
}
