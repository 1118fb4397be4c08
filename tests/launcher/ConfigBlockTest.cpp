#include "launcher/ConfigBlock.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string kStart = ";!@Install@!UTF-8!";
const std::string kEnd = ";!@InstallEnd@!";

class ConfigBlockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t folder[MAX_PATH];
        ASSERT_NE(0u, ::GetTempPathW(MAX_PATH, folder));
        wchar_t name[MAX_PATH];
        ASSERT_NE(0u, ::GetTempFileNameW(folder, L"cfg", 0, name));
        m_path = name;
    }
    void TearDown() override { ::DeleteFileW(m_path.c_str()); }

    void WriteFile(const std::string& bytes)
    {
        std::ofstream out(std::filesystem::path(m_path), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // Loads the block of a file made of `bytes`.
    bool Load(const std::string& bytes, std::string& text)
    {
        WriteFile(bytes);
        CByteString loaded;
        const bool ok = LoadConfigBlock(m_path.c_str(), g_configStartMarker, g_configEndMarker,
                                        loaded);
        text.assign(loaded.Ptr(), loaded.Len());
        return ok;
    }

    std::wstring m_path;
};

// The markers get their ';' before any test runs, and the stored copies never form a marker.
TEST_F(ConfigBlockTest, MarkersAreCompletedAtStartUp)
{
    EXPECT_EQ(kStart, std::string(g_configStartMarker));
    EXPECT_EQ(kEnd, std::string(g_configEndMarker));
}

struct ScanCase {
    const char* name;
    std::string bytes;
    bool ok;
    std::string text;
};

// The 4096-byte window scan: found, absent, split across refills, unfinished, zero bytes.
TEST_F(ConfigBlockTest, ScanFindsTheBlockWithinTheFirstMebibyte)
{
    const std::string body = "Title=\"x\"";
    const std::string pad4094(4094, 'p');
    const std::string farPad(0x100000 + 5000, 'p');
    const ScanCase cases[] = {
        {"at start", kStart + body + kEnd + "tail", true, body},
        {"no block", std::string(10000, 'x'), true, ""},
        {"empty file", "", true, ""},
        {"empty block", "abc" + kStart + kEnd, true, ""},
        {"start marker split over refills", pad4094 + kStart + body + kEnd, true, body},
        {"end marker split over refills", pad4094.substr(0, 4080) + kStart + body + kEnd, true,
         body},
        // The walk stops once fewer bytes remain than the end marker is long, so an
        // unfinished block loses its last 14 bytes.
        {"no end marker", "x" + kStart + "abc" + std::string(14, 'q'), true, "abc"},
        {"shorter than a marker after the start", kStart + "ab", true, ""},
        {"zero byte inside", kStart + std::string("a\0b", 3) + kEnd, false, "a"},
        {"zero byte outside", std::string("\0\0", 2) + kStart + body + kEnd, true, body},
        {"start beyond the limit", farPad + kStart + body + kEnd, true, ""},
        {"unfinished at the limit", kStart + farPad, false, farPad.substr(0, 0x100000)},
    };
    for (const ScanCase& c : cases) {
        std::string text;
        EXPECT_EQ(c.ok, Load(c.bytes, text)) << c.name;
        if (c.ok || c.text.size() < 100) {
            EXPECT_EQ(c.text, text) << c.name;
        }
    }
}

// A file that cannot be opened fails the load.
TEST_F(ConfigBlockTest, MissingFileFails)
{
    CByteString text;
    EXPECT_FALSE(
        LoadConfigBlock(L"Z:\\no\\such\\file.exe", g_configStartMarker, g_configEndMarker, text));
}

struct ParseCase {
    const char* text;
    bool ok;
    std::vector<std::pair<std::wstring, std::wstring>> entries;
};

std::vector<std::pair<std::wstring, std::wstring>> Pairs(const std::vector<CConfigEntry>& entries)
{
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    for (const CConfigEntry& e : entries)
        pairs.emplace_back(std::wstring(e.name.Ptr(), e.name.Len()),
                           std::wstring(e.value.Ptr(), e.value.Len()));
    return pairs;
}

// Grammar: blanks and comments around '=', escapes, several entries per line, and failures.
TEST_F(ConfigBlockTest, ParseFollowsTheGrammar)
{
    const ParseCase cases[] = {
        {"", true, {}},
        {" \r\n; only a comment", true, {}},
        {"Title=\"Setup\"", true, {{L"Title", L"Setup"}}},
        {"Title ; c\n = ; c\n \"a;b\"", true, {{L"Title", L"a;b"}}},
        {"A=\"1\"B=\"2\" C=\"3\"", true, {{L"A", L"1"}, {L"B", L"2"}, {L"C", L"3"}}},
        {"A=\"x\\\"y\\\\z\\nq\\tr\\ks\"", true, {{L"A", L"x\"y\\z\nq\tr\\ks"}}},
        {"A=\"line1\nline2\"", true, {{L"A", L"line1\nline2"}}},
        {"na;me\"=\"v\"", true, {{L"na;me\"", L"v"}}},
        {"A=\"\xC3\xA9\"", true, {{L"A", L"\x00E9"}}},
        {"A=\"a\" ; trailing comment", true, {{L"A", L"a"}}},
        {"A=unquoted", false, {}},
        {"=\"v\"", false, {}},
        {"A=\"open", false, {}},
        {"A=\"ends with backslash\\", false, {}},
        {"A", false, {}},
        {"A=", false, {}},
        {"A \"v\"", false, {}},
        {"A=\"\xC3 \"", false, {}},
        {"\xC3=\"v\"", false, {}},
    };
    for (const ParseCase& c : cases) {
        const CByteString text(c.text);
        std::vector<CConfigEntry> entries;
        EXPECT_EQ(c.ok, ParseConfigText(text, entries)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.entries, Pairs(entries)) << c.text;
        }
    }
}

// A byte order mark after the start marker becomes part of the first name.
TEST_F(ConfigBlockTest, ByteOrderMarkJoinsTheFirstName)
{
    std::vector<CConfigEntry> entries;
    ASSERT_TRUE(ParseConfigText(CByteString("\xEF\xBB\xBFTitle=\"x\""), entries));
    EXPECT_EQ(-1, FindConfigEntry(entries, "Title"));
    EXPECT_EQ(1u, entries[0].name.Len() - 5);
}

// Look-up is exact and case-sensitive, and the first of a repeated name wins.
TEST_F(ConfigBlockTest, LookUpTakesTheFirstExactMatch)
{
    std::vector<CConfigEntry> entries;
    ASSERT_TRUE(ParseConfigText(CByteString("title=\"a\" Title=\"b\" Title=\"c\""), entries));
    EXPECT_EQ(1, FindConfigEntry(entries, "Title"));
    EXPECT_EQ(std::wstring(L"b"), std::wstring(ConfigValueOf(entries, "Title").Ptr()));
    EXPECT_EQ(-1, FindConfigEntry(entries, "Titl"));
    EXPECT_TRUE(ConfigValueOf(entries, "Missing").IsEmpty());
}

}  // namespace
