/*
 * Parses the configuration text byte by byte into name = "value" pairs. SkipConfigBlanks passes
 * blanks, zero bytes and ';' comments; a name runs to a blank or '='; and a quoted value is
 * unescaped into bytes before DecodeConfigUtf8 turns it into UTF-16. The first error stops the
 * parse, and Fail records its kind and byte offset.
 */
#include "launcher/ConfigGrammar.h"

#include "platform/Utf8Sequence.h"

namespace {

bool IsBlank(char c)
{
    // A zero byte counts as a blank, so zeros between entries are skipped like spaces and also end
    // a name.
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool IsNameEnd(char c)
{
    return IsBlank(c) || c == '=';
}

bool Fail(CConfigSyntaxFailure& failure, EConfigSyntaxError error, uint32_t offset)
{
    failure.error = error;
    failure.offset = offset;
    return false;
}

}  // namespace

bool SkipConfigBlanks(const char* text, uint32_t length, uint32_t& position)
{
    while (position < length) {
        const char c = text[position];
        if (IsBlank(c)) {
            position++;
        } else if (c == ';') {
            // A comment runs to the end of its line and its newline is consumed too; a comment
            // that reaches the end of the text makes the skip return false.
            while (position < length && text[position] != '\n')
                position++;
            if (position < length)
                position++;
        } else {
            return true;
        }
    }
    return false;
}

bool DecodeConfigUtf8(const char* text, uint32_t length, std::u16string& out, uint32_t& badOffset)
{
    out.clear();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    bool ok = true;
    for (uint32_t position = 0; position < length;) {
        const uint32_t start = position;
        // DecodeUtf8Sequence advances `position` itself; any value above 0x10FFFF is treated as a
        // failing sequence.
        const uint32_t value = DecodeUtf8Sequence(bytes, length, &position);
        if (value < 0x10000) {
            out.push_back(static_cast<char16_t>(value));
        } else if (value <= 0x10FFFF) {
            // Example: U+1F600 minus 0x10000 is 0xF600, which gives 0xD800 + 0x3D = 0xD83D, then
            // 0xDC00 + 0x200 = 0xDE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF)));
        } else {
            out.push_back(0xFFFD);
            // Only the first failing sequence's offset is kept; decoding goes on past it.
            if (ok)
                badOffset = start;
            ok = false;
        }
    }
    return ok;
}

bool ParseConfigSyntax(const char* text, uint32_t length, std::vector<CConfigSyntaxEntry>& entries,
                       CConfigSyntaxFailure& failure)
{
    entries.clear();
    failure = CConfigSyntaxFailure();
    uint32_t position = 0;
    uint32_t badOffset = 0;
    for (;;) {
        if (!SkipConfigBlanks(text, length, position))
            return true;

        CConfigSyntaxEntry entry;
        entry.nameOffset = position;
        while (position < length && !IsNameEnd(text[position]))
            position++;
        // Blanks were skipped just before, so an empty name means the entry starts with '='.
        if (position == entry.nameOffset)
            return Fail(failure, EConfigSyntaxError::EmptyName, position);
        if (!DecodeConfigUtf8(text + entry.nameOffset, position - entry.nameOffset, entry.name,
                              badOffset))
            return Fail(failure, EConfigSyntaxError::BadUtf8, entry.nameOffset + badOffset);

        // Blanks and comments may stand between the name, '=' and the opening quote; the
        // short-circuit keeps text[position] in range at the end of the text.
        if (!SkipConfigBlanks(text, length, position) || text[position] != '=')
            return Fail(failure, EConfigSyntaxError::MissingEquals, position);
        position++;
        if (!SkipConfigBlanks(text, length, position) || text[position] != '"')
            return Fail(failure, EConfigSyntaxError::MissingQuote, position);
        entry.valueOffset = position;
        position++;

        // The value's bytes after the escapes, and for each the offset it came from, so that a
        // conversion failure can point into the text.
        std::string value;
        std::vector<uint32_t> origins;
        for (;;) {
            if (position >= length)
                return Fail(failure, EConfigSyntaxError::UnclosedValue, length);
            const uint32_t origin = position;
            char c = text[position++];
            if (c == '"')
                break;
            if (c == '\\') {
                if (position >= length)
                    return Fail(failure, EConfigSyntaxError::UnclosedValue, length);
                const char next = text[position++];
                switch (next) {
                case '"':
                case '\\':
                    c = next;
                    break;
                case 'n':
                    c = '\n';
                    break;
                case 't':
                    c = '\t';
                    break;
                default:
                    value.push_back('\\');
                    origins.push_back(origin);
                    c = next;
                    break;
                }
            }
            value.push_back(c);
            origins.push_back(origin);
        }
        // `badOffset` indexes the unescaped bytes, so `origins` maps it back into the text. For
        // example, a bad byte after an unknown escape reports the offset of the backslash.
        if (!DecodeConfigUtf8(value.data(), static_cast<uint32_t>(value.size()), entry.value,
                              badOffset))
            return Fail(failure, EConfigSyntaxError::BadUtf8, origins[badOffset]);
        entries.push_back(std::move(entry));
    }
}
