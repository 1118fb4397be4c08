/*
 * Tests ParseConfigSyntax on raw bytes. A failing parse must report both the kind of error and the
 * byte offset where the grammar broke. A successful parse must give its entries in text order,
 * with names and values decoded to UTF-16 and the byte offsets where they stand.
 */
#include "launcher/ConfigGrammar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Each kind of error stops the parse at the byte that broke the grammar, so that a builder can
// name its line and column.
TEST(ConfigGrammarTest, FailuresNameTheirPlace)
{
    struct CCase {
        std::string text;
        EConfigSyntaxError error;
        uint32_t offset;
    };
    // Offsets count bytes from the start of the text. In "Title=\"a\"\n  =\"b\"", the newline is
    // byte 9 and the '=' is byte 12. In "Title = ;comment\n", offset 17 is the end of the text. In
    // "Title=\"caf\xc3 \"", offset 10 is the bad lead byte.
    const CCase cases[] = {
        {"=\"x\"", EConfigSyntaxError::EmptyName, 0},
        {"Title=\"a\"\n  =\"b\"", EConfigSyntaxError::EmptyName, 12},
        {"Title \"a\"", EConfigSyntaxError::MissingEquals, 6},
        {"Title", EConfigSyntaxError::MissingEquals, 5},
        {"Title = a", EConfigSyntaxError::MissingQuote, 8},
        {"Title = ;comment\n", EConfigSyntaxError::MissingQuote, 17},
        {"Title=\"open", EConfigSyntaxError::UnclosedValue, 11},
        {"Title=\"ends in \\", EConfigSyntaxError::UnclosedValue, 16},
        {"Title=\"caf\xc3 \"", EConfigSyntaxError::BadUtf8, 10},
        {"Title=\"\\n\xff\"", EConfigSyntaxError::BadUtf8, 9},
        {"T\xe9tle=\"x\"", EConfigSyntaxError::BadUtf8, 1},
    };
    for (const CCase& c : cases) {
        // Names the failing text in each message.
        SCOPED_TRACE(testing::PrintToString(c.text));
        std::vector<CConfigSyntaxEntry> entries;
        CConfigSyntaxFailure failure;
        EXPECT_FALSE(ParseConfigSyntax(c.text.data(), static_cast<uint32_t>(c.text.size()), entries,
                                       failure));
        EXPECT_EQ(failure.error, c.error);
        EXPECT_EQ(failure.offset, c.offset);
    }
}

// Entries keep their text order, their decoded names and values, and where they stand.
TEST(ConfigGrammarTest, EntriesWithTheirPlaces)
{
    const std::string text = "; head\nTitle = \"Caf\xc3\xa9 \\\"x\\\"\"Progress=\"no\"";
    std::vector<CConfigSyntaxEntry> entries;
    CConfigSyntaxFailure failure;
    ASSERT_TRUE(
        ParseConfigSyntax(text.data(), static_cast<uint32_t>(text.size()), entries, failure));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, u"Title");
    EXPECT_EQ(entries[0].value, u"Caf\u00e9 \"x\"");
    EXPECT_EQ(entries[0].nameOffset, 7u);
    // The value offset is that of the opening quote: "; head\n" takes 7 bytes, "Title" runs from 7
    // to 11 and '=' sits at 13, which puts the quote at 15. The quote closing the value is at 27,
    // so "Progress" starts at 28.
    EXPECT_EQ(entries[0].valueOffset, 15u);
    EXPECT_EQ(entries[1].name, u"Progress");
    EXPECT_EQ(entries[1].nameOffset, 28u);
    // A success leaves the failure's error at None.
    EXPECT_EQ(failure.error, EConfigSyntaxError::None);
}
