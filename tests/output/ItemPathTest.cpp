#include "output/ItemPath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/WideText.h"

namespace {

// The parts SplitItemPath gives, or {"<refused>"} when it refuses the path.
std::vector<std::wstring> Split(const std::wstring& path, bool isDirectory)
{
    CWideStringVector parts;
    if (!SplitItemPath(CWideString(path.c_str(), static_cast<uint32_t>(path.size())), isDirectory,
                       parts))
        return {L"<refused>"};
    std::vector<std::wstring> result;
    for (uint32_t i = 0; i < parts.Size(); i++)
        result.push_back(Str(parts[i]));
    return result;
}

}  // namespace

// Plain paths split at both separators; "." parts go (bsdtar writes "./a.txt"); a folder may end
// with a separator, and "." alone names the output folder itself.
TEST(ItemPathTest, AcceptedPathsAndTheirParts)
{
    struct CCase {
        const wchar_t* path;
        bool isDirectory;
        std::vector<std::wstring> parts;
    };
    const CCase cases[] = {
        {L"a.txt", false, {L"a.txt"}},
        {L"dir\\sub/b.bin", false, {L"dir", L"sub", L"b.bin"}},
        {L".\\a.txt", false, {L"a.txt"}},
        {L"./dir/./b.bin", false, {L"dir", L"b.bin"}},
        {L"a..b", false, {L"a..b"}},
        {L"...x", false, {L"...x"}},
        {L".hidden", false, {L".hidden"}},
        {L"caf\u00e9\\men\u00fc.txt", false, {L"caf\u00e9", L"men\u00fc.txt"}},
        {L"CONSOLE.txt", false, {L"CONSOLE.txt"}},
        {L"com10", false, {L"com10"}},
        {L"LPT", false, {L"LPT"}},
        {L"nul_x", false, {L"nul_x"}},
        {L"x.con", false, {L"x.con"}},
        {L"a b.txt", false, {L"a b.txt"}},
        {L"dir", true, {L"dir"}},
        {L"dir/", true, {L"dir"}},
        {L"a\\b\\", true, {L"a", L"b"}},
        {L".", true, {}},
        {L"./", true, {}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        EXPECT_EQ(c.parts, Split(c.path, c.isDirectory));
    }
}

// Every path that could leave the folder or reach something other than a plain file or folder
// is refused, the same way with either separator, as a file and as a folder.
TEST(ItemPathTest, HostilePathsAreRefused)
{
    const std::wstring refused[] = {
        // Climbing out.
        L"..",
        L"..\\x",
        L"../x",
        L"a\\..\\..\\x",
        L"a/../b",
        // Rooted, drive, UNC and device forms.
        L"\\x",
        L"/x",
        L"\\\\server\\share\\x",
        L"//server/share/x",
        L"\\\\?\\C:\\x",
        L"//?/C:/x",
        L"\\\\.\\PhysicalDrive0",
        L"\\\\.\\x",
        L"C:\\x",
        L"C:x",
        L"c:/x",
        L"C:",
        // Alternate streams.
        L"a:b",
        L"a.txt:evil.exe",
        L"a.txt::$DATA",
        L"dir:s\\x",
        // Reserved device names in any part, any case, with or without an extension.
        L"CON",
        L"con",
        L"Nul",
        L"AUX",
        L"prn",
        L"COM1",
        L"com9",
        L"COM0",
        L"LPT1",
        L"lpt9",
        L"NUL.txt",
        L"con.tar.gz",
        L"CON .txt",
        L"dir\\AUX",
        L"COM1\\x",
        L"a/lpt3.log",
        L"COM\u00b9",
        L"lpt\u00b2.txt",
        L"CONIN$",
        L"conout$.x",
        // Trailing dots and spaces, which Windows strips.
        L"a.",
        L"a ",
        L"x..\\y",
        L"dir.\\x",
        L"dir \\x",
        L"setup.exe.",
        L"setup.exe ",
        L"...",
        L"a. .",
        // Units Windows refuses in names.
        L"bad?name.txt",
        L"a*b",
        L"a<b",
        L"a>b",
        L"a|b",
        L"a\"b",
        L"tab\there",
        std::wstring(L"nul\0after", 9),
        // Empty parts: doubled separators, nothing at all.
        L"a\\\\b",
        L"a//b",
        L"",
    };
    for (const std::wstring& path : refused) {
        for (const bool isDirectory : {false, true}) {
            SCOPED_TRACE(testing::PrintToString(path) + (isDirectory ? " as folder" : " as file"));
            EXPECT_EQ(std::vector<std::wstring>({L"<refused>"}), Split(path, isDirectory));
        }
    }
}

// A file needs a name of its own: a trailing separator or a "." at the end is refused.
TEST(ItemPathTest, FileNeedsAName)
{
    for (const wchar_t* path : {L"dir\\", L"dir/", L".", L"./", L"dir/.", L"a\\.\\"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(path)));
        EXPECT_EQ(std::vector<std::wstring>({L"<refused>"}), Split(path, false));
    }
}

// The manifest lists an item path with '\\' for every '/' and nothing else changed.
TEST(ItemPathTest, ManifestPathTurnsSlashesOnly)
{
    EXPECT_EQ(L".\\dir\\.\\b.bin", Str(ManifestPathOf(CWideString(L"./dir/./b.bin"))));
    EXPECT_EQ(L"a\\b c\\\\d", Str(ManifestPathOf(CWideString(L"a\\b c//d"))));
    EXPECT_TRUE(ManifestPathOf(CWideString()).IsEmpty());
}

// The place below the output folder: parts joined by backslashes.
TEST(ItemPathTest, JoinUsesBackslashes)
{
    CWideStringVector parts;
    ASSERT_TRUE(SplitItemPath(CWideString(L"./dir/sub\\b.bin"), false, parts));
    const CWideString joined = JoinItemPath(parts);
    EXPECT_EQ(L"dir\\sub\\b.bin", Str(joined));
    CWideStringVector none;
    EXPECT_TRUE(JoinItemPath(none).IsEmpty());
}
