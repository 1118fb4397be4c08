#include "launcher/ConfigBlock.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/InstallerProgram.h"
#include "support/TempDirFixture.h"

namespace {

const std::string kStart = ";!@Install@!UTF-8!";
const std::string kEnd = ";!@InstallEnd@!";

// Bytes in memory, handed out in pieces of at most `piece` bytes; a read failure after
// `failAfter` bytes when that is set.
class CMemoryBytes : public IConfigBytes {
public:
    CMemoryBytes(const std::string& bytes, uint32_t piece, size_t failAfter = SIZE_MAX)
        : m_bytes(bytes), m_piece(piece), m_failAfter(failAfter)
    {
    }

    bool ReadNext(char* data, uint32_t size, uint32_t& got) override
    {
        if (m_position >= m_failAfter)
            return false;
        got = static_cast<uint32_t>(std::min<size_t>({size, m_piece, m_bytes.size() - m_position}));
        std::memcpy(data, m_bytes.data() + m_position, got);
        m_position += got;
        return true;
    }

private:
    std::string m_bytes;
    uint32_t m_piece;
    size_t m_failAfter;
    size_t m_position = 0;
};

class ConfigBlockTest : public CTempDirFixture {
protected:
    // Scans `bytes` handed out in pieces of `piece` bytes.
    bool Load(const std::string& bytes, std::string& text, uint32_t piece = 4096)
    {
        CMemoryBytes source(bytes, piece);
        CByteString loaded;
        const bool ok = ScanConfigBlock(source, g_configStartMarker, g_configEndMarker, loaded);
        text.assign(loaded.Ptr(), loaded.Len());
        return ok;
    }

    // The block of the image mapped from the file at `path`.
    std::string BlockOfImage(HMODULE module, bool& ok)
    {
        CMappedImage image;
        EXPECT_TRUE(image.Attach(module));
        CByteString loaded;
        ok = LoadConfigBlock(image, g_configStartMarker, g_configEndMarker, loaded);
        return std::string(loaded.Ptr(), loaded.Len());
    }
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
        // Whole windows, and pieces that cut the markers and the window anywhere.
        for (uint32_t piece : {4096u, 7u}) {
            std::string text;
            EXPECT_EQ(c.ok, Load(c.bytes, text, piece)) << c.name << ", pieces of " << piece;
            if (c.ok || c.text.size() < 100) {
                EXPECT_EQ(c.text, text) << c.name << ", pieces of " << piece;
            }
        }
    }
}

// Bytes that cannot be read fail the scan, before and inside a block.
TEST_F(ConfigBlockTest, ReadFailureFails)
{
    const std::string bytes = "abc" + kStart + "Title=\"x\"" + kEnd;
    for (size_t failAfter : {size_t{0}, size_t{5}}) {
        CMemoryBytes source(bytes, 4, failAfter);
        CByteString text;
        EXPECT_FALSE(ScanConfigBlock(source, g_configStartMarker, g_configEndMarker, text))
            << failAfter;
    }
}

// The block comes from the image the loader mapped, never from the file: a copy of the program
// with a block in its zone keeps giving that block after its file was replaced by one with
// another block. The program's own markers lie in its writable data, where a running program
// completes them: a copy whose file holds them complete there (followed by a zero byte before
// the end marker, which a scan of the file would refuse) still reads as having no block.
TEST_F(ConfigBlockTest, ReadsTheMappedImageNotTheFile)
{
    const std::vector<uint8_t> program = ReadInstallerProgram();
    ASSERT_FALSE(program.empty());
    const std::wstring path = MakeFile(L"installer.exe", WithConfigBlock(program, "Title=\"A\""));
    const HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(nullptr, module) << ::GetLastError();
    bool ok = false;
    EXPECT_EQ("Title=\"A\"", BlockOfImage(module, ok));
    EXPECT_TRUE(ok);
    ASSERT_TRUE(::MoveFileExW(path.c_str(), PathOf(L"installer.old").c_str(), 0))
        << ::GetLastError();
    MakeFile(L"installer.exe", WithConfigBlock(program, "Title=\"B\""));
    EXPECT_EQ("Title=\"A\"", BlockOfImage(module, ok));
    ::FreeLibrary(module);

    std::vector<uint8_t> completed = program;
    for (const std::string marker : {",!@Install@!UTF-8!", ",!@InstallEnd@!"}) {
        const auto at = std::search(completed.begin(), completed.end(), marker.begin(),
                                    marker.end());
        ASSERT_NE(completed.end(), at) << marker;
        *at = ';';
    }
    const HMODULE plain = ::LoadLibraryExW(MakeFile(L"plain.exe", completed).c_str(), nullptr,
                                           DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(nullptr, plain) << ::GetLastError();
    EXPECT_EQ("", BlockOfImage(plain, ok));
    EXPECT_TRUE(ok);
    ::FreeLibrary(plain);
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
