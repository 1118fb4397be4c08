#include "platform/WideString.h"
#include "platform/WideStringVector.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/WideText.h"

namespace {

// The growth rule: (n + k + (n + k) / 2) | 15, and exactly the length for built strings.
TEST(WideStringTest, CapacityFollowsTheGrowthRule)
{
    CWideString s;
    EXPECT_EQ(3u, s.Capacity());
    s += L"abc";
    EXPECT_EQ(3u, s.Capacity());
    s += L'd';
    EXPECT_EQ(15u, s.Capacity());  // (3 + 1) | 15

    CWideString text(L"0123456789");
    EXPECT_EQ(10u, text.Capacity());
    text += L"0123456789";  // needs 20: (20 + 10) | 15 = 31
    EXPECT_EQ(31u, text.Capacity());

    const CWideString copy = text;
    EXPECT_EQ(copy.Len(), copy.Capacity());
    EXPECT_EQ(5u, text.Left(5).Capacity());

    CWideString shorter(L"long text here");
    shorter = L"ab";  // a shorter assignment keeps the buffer
    EXPECT_EQ(14u, shorter.Capacity());
    shorter = L"a much longer text than before";
    EXPECT_EQ(shorter.Len(), shorter.Capacity());
}

// Capacities above the limit, or a preserving resize below the length, throw the integer codes.
TEST(WideStringTest, CapacityLimitsThrowTheirCodes)
{
    CWideString wide(L"abc");
    EXPECT_THROW(
        try { wide.SetCapacity(0x40000000); } catch (int code) {
            EXPECT_EQ(20130221, code);
            throw;
        },
        int);
    EXPECT_THROW(
        try { wide.SetCapacity(2); } catch (int code) {
            EXPECT_EQ(20130221, code);
            throw;
        },
        int);
    CByteString bytes;
    EXPECT_THROW(
        try { bytes.SetCapacity(0x40000000); } catch (int code) {
            EXPECT_EQ(20130220, code);
            throw;
        },
        int);
    bytes.SetCapacity(0x3FF);
    EXPECT_EQ(0x3FFu, bytes.Capacity());
}

// Self-assignment and appending a string to itself keep the text intact.
TEST(WideStringTest, SelfReferenceIsSafe)
{
    CWideString s(L"abc");
    const CWideString& alias = s;
    s = alias;
    EXPECT_EQ(L"abc", Str(s));
    s += s;
    EXPECT_EQ(L"abcabc", Str(s));
}

// A move assignment hands the buffers over without allocating (it cannot fail, so it may be
// noexcept); the string moved from is left empty and usable. The move constructor gives the
// string moved from a fresh buffer, which can fail, so it is not noexcept.
TEST(WideStringTest, MovesLeaveTheSourceEmptyAndUsable)
{
    static_assert(std::is_nothrow_move_assignable<CWideString>::value, "");
    static_assert(!std::is_nothrow_move_constructible<CWideString>::value, "");
    CWideString source(L"a longer text than the target has room for");
    CWideString target(L"short");
    target = std::move(source);
    EXPECT_EQ(L"a longer text than the target has room for", Str(target));
    EXPECT_EQ(0u, source.Len());  // NOLINT: the moved-from state is the point
    source += L"again";
    EXPECT_EQ(L"again", Str(source));
    CWideString built(std::move(target));
    EXPECT_EQ(L"a longer text than the target has room for", Str(built));
    EXPECT_EQ(0u, target.Len());  // NOLINT
}

// 8-bit text widens byte by byte, 0x80..0xFF included.
TEST(WideStringTest, EightBitTextWidensByValue)
{
    const CWideString s("A\xE9\xFF");
    ASSERT_EQ(3u, s.Len());
    EXPECT_EQ(0x41, s[0]);
    EXPECT_EQ(0xE9, s[1]);
    EXPECT_EQ(0xFF, s[2]);
}

struct Utf8Case {
    const char* bytes;
    std::wstring units;
    bool ok;
};

// Strict UTF-8: replacements for bad bytes and cut sequences, surrogate pairs above U+FFFF.
TEST(WideStringTest, DecodeUtf8FollowsTheRules)
{
    const Utf8Case cases[] = {
        {"plain", L"plain", true},
        {"\xF0\x9F\x98\x80", std::wstring{0xD83D, 0xDE00}, true},
        {"\xC3", std::wstring{0xFFFD}, false},
        {"\xE2\x82"
         "A",
         std::wstring{0xFFFD, L'A'}, false},
        {"\x80x", std::wstring{0xFFFD, L'x'}, false},
        {"\xFE\xFF", std::wstring{0xFFFD, 0xFFFD}, false},
        {"\xC0\x80", std::wstring{0x0000}, true},               // overlong forms pass
        {"\xED\xA0\x80", std::wstring{0xD800}, true},           // so do surrogate values
        {"\xF4\x90\x80\x80", std::wstring{0xFFFD}, false},      // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", std::wstring{0xFFFD}, false},  // five bytes: 0x200000
        {"\xC3\xA9t\xC3\xA9", std::wstring{0xE9, L't', 0xE9}, true},
        {"\xC3 ", std::wstring{0xFFFD, L' '}, false},
    };
    for (const Utf8Case& c : cases) {
        CWideString out(L"old contents");
        const bool ok = DecodeUtf8(c.bytes, static_cast<uint32_t>(std::strlen(c.bytes)), out);
        EXPECT_EQ(c.ok, ok) << c.bytes;
        EXPECT_EQ(c.units, Str(out)) << c.bytes;
    }
}

// Replace resumes after the inserted text; empty or equal patterns change nothing.
TEST(WideStringTest, ReplaceDoesNotRevisitInsertedText)
{
    CWideString s(L"a{0}b{0}");
    s.Replace(L"{0}", L"x{0}");
    EXPECT_EQ(L"ax{0}bx{0}", Str(s));
    s.Replace(L"", L"y");
    s.Replace(L"x", L"x");
    EXPECT_EQ(L"ax{0}bx{0}", Str(s));
}

// Searching, separators, trimming and editing at the edges.
TEST(WideStringTest, SearchTrimAndEdit)
{
    const CWideString path(L"C:\\dir/file");
    EXPECT_EQ(6, path.ReverseFindSeparator());
    EXPECT_EQ(L"file", Str(path.FileNamePart()));
    EXPECT_EQ(-1, CWideString().ReverseFind(L'a'));
    EXPECT_EQ(-1, CWideString(L"name").ReverseFindSeparator());
    EXPECT_EQ(L"name", Str(CWideString(L"name").FileNamePart()));
    EXPECT_EQ(3, path.Find(L"dir"));
    EXPECT_EQ(-1, path.Find(L"dir", 4));

    CWideString trimmed(L" \t\nabc\r\n");
    trimmed.Trim();
    EXPECT_EQ(L"abc\r", Str(trimmed));

    CWideString edited(L"abcdef");
    edited.Delete(4, 100);
    EXPECT_EQ(L"abcd", Str(edited));
    edited.Insert(2, CWideString(L"XY"));
    EXPECT_EQ(L"abXYcd", Str(edited));
    EXPECT_EQ(L"abXYcd", Str(edited.Left(100)));

    EXPECT_TRUE(CWideString(L"-Yes").StartsWithAsciiNoCase("-y"));
    EXPECT_FALSE(CWideString(L"-").StartsWithAsciiNoCase("-y"));
}

struct CompareCase {
    const wchar_t* wide;
    const char* bytes;
    bool exact;
    bool noCase;
};

// The three comparisons: exact, ASCII letters either case, and case-blind above 127.
TEST(WideStringTest, Comparisons)
{
    const CompareCase cases[] = {
        {L"Title", "Title", true, true},   {L"title", "Title", false, true},
        {L"Titl", "Title", false, false},  {L"\x00C9", "\xC9", true, true},
        {L"\x00E9", "\xC9", false, false},  // no case folding above 127 against bytes
    };
    for (const CompareCase& c : cases) {
        EXPECT_EQ(c.exact, EqualsAscii(c.wide, c.bytes)) << c.bytes;
        EXPECT_EQ(c.noCase, EqualsAsciiNoCase(c.wide, c.bytes)) << c.bytes;
    }
    EXPECT_TRUE(EqualsNoCase(L"Setup.EXE", L"setup.exe"));
    EXPECT_TRUE(EqualsNoCase(L"\x00E9t\x00E9", L"\x00C9T\x00C9"));
    EXPECT_FALSE(EqualsNoCase(L"setup", L"setup.exe"));
}

// Decimal text of unsigned numbers.
TEST(WideStringTest, NumberToText)
{
    EXPECT_EQ(L"0", Str(NumberToText(0)));
    EXPECT_EQ(L"4294967296", Str(NumberToText(0x100000000ull)));
    EXPECT_EQ(L"18446744073709551615", Str(NumberToText(~0ull)));
}

// Vectors own their strings and grow by a quarter plus one.
TEST(WideStringTest, VectorsGrowAndCopy)
{
    CWideStringVector strings;
    for (int i = 0; i < 10; i++)
        strings.Add(NumberToText(static_cast<uint64_t>(i)));
    ASSERT_EQ(10u, strings.Size());
    EXPECT_EQ(L"9", Str(strings[9]));
    strings.Clear();
    EXPECT_EQ(0u, strings.Size());

    CByteVector bytes;
    bytes.Add(1);
    EXPECT_EQ(1u, bytes.Capacity());
    bytes.Add(2);
    EXPECT_EQ(2u, bytes.Capacity());  // 1 + 0 + 1
    for (uint8_t i = 0; i < 3; i++)
        bytes.Add(i);
    const CByteVector copy = bytes;
    EXPECT_EQ(5u, copy.Size());
    EXPECT_EQ(5u, copy.Capacity());
    EXPECT_EQ(2, copy[1]);
}

// Paths split at both separators; every separator ends a part, empty ones included.
TEST(WideStringTest, SplitIntoParts)
{
    struct CCase {
        const wchar_t* path;
        std::vector<std::wstring> parts;
    };
    const CCase cases[] = {
        {L"", {}},
        {L"a", {L"a"}},
        {L"a/b\\c.txt", {L"a", L"b", L"c.txt"}},
        {L"a/", {L"a", L""}},
        {L"\\a", {L"", L"a"}},
        {L"a//b", {L"a", L"", L"b"}},
        {L"..\\x", {L"..", L"x"}},
        {L"/", {L"", L""}},
    };
    for (const CCase& c : cases) {
        CWideStringVector parts;
        parts.Add(CWideString(L"stale"));
        CWideString(c.path).SplitIntoParts(parts);
        std::vector<std::wstring> got;
        for (uint32_t i = 0; i < parts.Size(); i++)
            got.push_back(Str(parts[i]));
        EXPECT_EQ(c.parts, got) << c.path;
    }
}

}  // namespace
