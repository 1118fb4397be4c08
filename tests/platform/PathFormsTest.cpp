/*
 * Checks the path-prefix helpers against tables of path texts. Each case gives the expected root
 * prefix length, server part length and drive-root answer, or the expected separator-prefix length
 * or appended separator. Each row is fed to its helper and the result compared.
 */
#include "platform/PathForms.h"

#include <gtest/gtest.h>

namespace {

struct CRootCase {
    const wchar_t* path;
    // Characters of the full root including its last separator. For example, "\\server\share\x"
    // gives 2 + "server\" (7) + "share\" (6) = 15. It is 0 where the root is unfinished, as in
    // "C:" or a share with no separator behind it.
    uint32_t rootLength;
    // Characters through the separator after the server. For example, "\\?\UNC\server\" is 8 + 7 =
    // 15.
    uint32_t serverPartLength;
    bool driveRoot;
};

// Every form of path beginning, with either separator.
const CRootCase kRootCases[] = {
    {L"", 0, 0, false},
    {L"file.txt", 0, 0, false},
    {L"dir\\file", 0, 0, false},
    {L"C:", 0, 0, false},
    {L"C:file", 0, 0, false},
    {L"C:\\", 3, 0, true},
    {L"c:/", 3, 0, true},
    {L"C:\\x\\y", 3, 0, false},
    {L"1:\\x", 0, 0, false},
    {L"\\", 1, 0, false},
    {L"/x/y", 1, 0, false},
    {L"\\x", 1, 0, false},
    {L"\\\\server\\share\\x", 15, 9, false},
    {L"//server/share/", 15, 9, false},
    {L"\\\\server\\share", 0, 9, false},
    {L"\\\\server", 0, 0, false},
    {L"\\\\", 0, 0, false},
    {L"\\\\.\\PhysicalDrive0", 4, 0, false},
    {L"//./COM1", 4, 0, false},
    {L"\\\\?\\C:\\x", 7, 0, false},
    {L"\\\\?\\C:\\", 7, 0, true},
    {L"//?/c:/", 7, 0, true},
    {L"\\\\?\\C:", 0, 0, false},
    {L"\\\\?\\Volume{1234}\\x", 17, 0, false},
    {L"\\\\?\\UNC\\server\\share\\x", 21, 15, false},
    {L"\\\\?\\unc\\server\\share\\", 21, 15, false},
    {L"//?/Unc/server/share/", 21, 15, false},
    {L"\\\\?\\UNC\\server\\share", 0, 15, false},
    {L"\\\\?\\UNC\\server", 0, 0, false},
    {L"\\\\?\\UNC", 0, 0, false},
    {L"\\\\?\\UNCx\\y", 9, 0, false},
};

// The root prefix length, the server part length and the drive-root test of each form.
TEST(PathFormsTest, RootForms)
{
    for (const CRootCase& c : kRootCases) {
        // Names the path in any failure, since one loop runs every row.
        SCOPED_TRACE(testing::Message() << "path " << c.path);
        EXPECT_EQ(c.rootLength, GetRootPrefixLength(c.path));
        EXPECT_EQ(c.serverPartLength, GetServerPartLength(c.path));
        EXPECT_EQ(c.driveRoot, IsDriveRoot(c.path));
    }
}

// Server and share both need a separator behind them.
TEST(PathFormsTest, ServerSharePrefix)
{
    // "server\" (7) plus "share\" (6) gives 13. Without the share's own separator the result is 0.
    EXPECT_EQ(13u, GetServerSharePrefixLength(L"server\\share\\rest"));
    EXPECT_EQ(13u, GetServerSharePrefixLength(L"server/share/"));
    EXPECT_EQ(0u, GetServerSharePrefixLength(L"server\\share"));
    EXPECT_EQ(0u, GetServerSharePrefixLength(L"server"));
    EXPECT_EQ(0u, GetServerSharePrefixLength(L""));
}

// A backslash is added only where no separator ends the text.
TEST(PathFormsTest, AddTrailingSeparator)
{
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {{L"", L""}, {L"a", L"a\\"}, {L"a\\", L"a\\"}, {L"a/", L"a/"}, {L"C:", L"C:\\"}};
    for (const auto& c : cases) {
        CWideString path(c.in);
        AddTrailingSeparator(path);
        EXPECT_STREQ(c.out, path.Ptr()) << "from " << c.in;
    }
}

}  // namespace
