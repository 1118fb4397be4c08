#include "platform/FullPath.h"

#include <gtest/gtest.h>

#include "platform/FolderQueries.h"

namespace {

struct CFoldCase {
    const wchar_t* tail;
    bool folds;
    const wchar_t* folded;  // checked only when folds
};

// "." goes with one separator, ".." with the component before it; ".." with nothing before fails.
TEST(FullPathTest, DotFolding)
{
    const CFoldCase cases[] = {
        {L"", true, L""},
        {L"a\\b", true, L"a\\b"},
        {L".", true, L""},
        {L".\\a", true, L"a"},
        {L"a\\.", true, L"a"},
        {L"a\\.\\b", true, L"a\\b"},
        {L"a/./b", true, L"a/b"},
        {L".\\.\\a", true, L"a"},
        {L"a\\..", true, L""},
        {L"a\\..\\b", true, L"b"},
        {L"a\\b\\..", true, L"a"},
        {L"a\\b\\..\\..\\c", true, L"c"},
        {L"a\\b\\.\\..\\c", true, L"a\\c"},
        {L"a\\\\..\\b", true, L"b"},
        {L"...\\a", true, L"...\\a"},
        {L"a..\\.b", true, L"a..\\.b"},
        {L"..", false, nullptr},
        {L"..\\a", false, nullptr},
        {L"a\\..\\..\\b", false, nullptr},
        {L"\\..\\a", false, nullptr},
    };
    for (const CFoldCase& c : cases) {
        CWideString tail(c.tail);
        const bool folds = FoldDotComponents(tail);
        EXPECT_EQ(c.folds, folds) << "tail " << c.tail;
        if (c.folds && folds) {
            EXPECT_STREQ(c.folded, tail.Ptr()) << "tail " << c.tail;
        }
    }
}

struct CFullCase {
    const wchar_t* base;
    const wchar_t* path;
    bool made;
    const wchar_t* full;  // checked only when made
};

// Relative paths join the base; rooted paths keep their root; dots fold.
TEST(FullPathTest, MakeFullPathWithBase)
{
    const CFullCase cases[] = {
        {L"C:\\x", L"..\\y", true, L"C:\\y"},
        {L"C:\\x", L"\\y", true, L"C:\\y"},
        {L"C:\\x", L"..\\..\\y", false, nullptr},
        {L"C:\\x", L"y", true, L"C:\\x\\y"},
        {L"C:\\x\\", L"y\\.\\z", true, L"C:\\x\\y\\z"},
        {L"C:\\x", L".", true, L"C:\\x"},
        {L"C:\\x", L"", true, L"C:\\x\\"},
        {L"C:\\x\\y", L"..", true, L"C:\\x"},
        {L"C:", L"y", true, L"C:\\y"},
        {L"\\\\srv\\share\\dir", L"..\\f", true, L"\\\\srv\\share\\f"},
        {L"\\\\srv\\share\\dir", L"\\f", true, L"\\\\srv\\share\\f"},
        {L"\\\\srv\\share\\dir", L"..\\..\\f", false, nullptr},
        {L"\\\\?\\C:\\dir", L"..\\f", true, L"\\\\?\\C:\\f"},
        {L"\\\\?\\UNC\\srv\\share\\d", L"f", true, L"\\\\?\\UNC\\srv\\share\\d\\f"},
        {L"relative\\dir", L"f", false, nullptr},
        {L"\\rooted", L"f", false, nullptr},
        {L"\\\\srv", L"f", false, nullptr},
        // Paths with a root of their own ignore the base.
        {L"C:\\x", L"D:\\a\\..\\b", true, L"D:\\b"},
        {L"C:\\x", L"D:\\..\\b", true, L"D:\\..\\b"},
        {L"C:\\x", L"\\\\srv\\share\\a\\.\\b", true, L"\\\\srv\\share\\a\\b"},
        {L"C:\\x", L"\\\\?\\C:\\a\\..", true, L"\\\\?\\C:\\"},
        {L"C:\\x", L"\\\\.\\COM1", true, L"\\\\.\\COM1"},
        // A UNC path without a separator behind its share has no root of its own.
        {L"C:\\x", L"\\\\srv\\share", true, L"C:\\\\srv\\share"},
    };
    for (const CFullCase& c : cases) {
        CWideString full;
        const bool made = MakeFullPath(c.base, c.path, full);
        EXPECT_EQ(c.made, made) << "base " << c.base << " path " << c.path;
        if (c.made && made) {
            EXPECT_STREQ(c.full, full.Ptr()) << "base " << c.base << " path " << c.path;
        }
    }
}

// Without a base, a relative path is taken from the current folder.
TEST(FullPathTest, MakeFullPathFromCurrentFolder)
{
    CWideString current;
    ASSERT_TRUE(GetCurrentFolder(current));
    CWideString full;
    ASSERT_TRUE(MakeFullPath(nullptr, L"name.txt", full));
    CWideString expected = current;
    if (expected.Back() != L'\\')
        expected += L'\\';
    expected += L"name.txt";
    EXPECT_STREQ(expected.Ptr(), full.Ptr());
}

// The folder part keeps its separator; the name is what follows it.
TEST(FullPathTest, SplitFullPath)
{
    CWideString folder;
    CWideString name;
    EXPECT_TRUE(SplitFullPath(L"C:\\dir\\sub\\..\\Setup.exe", folder, name));
    EXPECT_STREQ(L"C:\\dir\\", folder.Ptr());
    EXPECT_STREQ(L"Setup.exe", name.Ptr());

    EXPECT_TRUE(SplitFullPath(L"C:\\", folder, name));
    EXPECT_STREQ(L"C:\\", folder.Ptr());
    EXPECT_STREQ(L"", name.Ptr());

    // A relative path climbing above the current drive's root cannot be made full: it is split
    // as it stands.
    CWideString deep = L"..";
    for (int i = 0; i < 40; i++)
        deep += L"\\..";
    deep += L"\\f.dat";
    EXPECT_FALSE(SplitFullPath(deep, folder, name));
    EXPECT_STREQ(L"f.dat", name.Ptr());
    EXPECT_EQ(deep.Len() - 5, folder.Len());
}

}  // namespace
