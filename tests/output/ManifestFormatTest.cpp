/*
 * Checks the stored byte form of UTF-16 path units. Stored runs AppendPathBytes over a u16string;
 * each case's bytes must come out exactly and also pass IsPathEncoding. A second loop gives
 * IsPathEncoding byte strings the writer never produces, and expects each one refused.
 */
#include "output/ManifestFormat.h"

#include <gtest/gtest.h>

#include <string>

using namespace NManifestFormat;

namespace {

std::string Stored(const std::u16string& path)
{
    // Starts empty, so the result holds only this path's bytes even though AppendPathBytes
    // appends.
    std::string bytes;
    AppendPathBytes(path.data(), path.size(), bytes);
    return bytes;
}

}  // namespace

// Generalised UTF-8: pairs become four bytes, unpaired surrogates keep three bytes of their own,
// so that different unit sequences never share a stored form.
TEST(ManifestFormatTest, StoredFormOfUnits)
{
    struct CCase {
        std::u16string units;
        std::string bytes;
    };
    const CCase cases[] = {
        {u"a\\b", "a\\b"},
        {u"\u00e9", "\xc3\xa9"},
        {u"\u65e5", "\xe6\x97\xa5"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {std::u16string(1, char16_t(0xD83D)), "\xed\xa0\xbd"},
        {std::u16string(1, char16_t(0xDE00)), "\xed\xb8\x80"},
        {std::u16string({char16_t(0xDE00), char16_t(0xD83D)}), "\xed\xb8\x80\xed\xa0\xbd"},
        {std::u16string({char16_t(0xD83D), u'x'}), "\xed\xa0\xbdx"},
    };
    for (const CCase& c : cases) {
        // Labels a failure by the expected bytes, since the case's UTF-16 units do not print
        // readably.
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(Stored(c.units), c.bytes);
        EXPECT_TRUE(
            IsPathEncoding(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
    }
    // What AppendPathBytes never writes.
    for (const char* text : {"\xc0\x80", "\xe0\x80\xaf", "\xf4\x90\x80\x80", "\x80", "\xe6\x97",
                             "\xff", "\xed\xa0\xbd\xed\xb8\x80"}) {
        // Built from a C string, so each length ends at the first zero byte; none of these texts
        // contains one.
        const std::string bytes = text;
        SCOPED_TRACE(testing::PrintToString(bytes));
        EXPECT_FALSE(IsPathEncoding(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
}
