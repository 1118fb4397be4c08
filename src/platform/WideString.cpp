/*
 * Implements the wide string's conversions, searching, editing and comparisons on top of the
 * buffer rules of CStringBase, plus free helpers for case-insensitive comparison, UTF-8 decoding,
 * decimal formatting and command-line splitting. Narrow text is widened byte by byte with no code
 * page; only DecodeUtf8 interprets bytes as UTF-8. Insert and Replace copy the characters they
 * still need into a temporary before writing into this string. Case folding handles ASCII directly
 * and calls CharUpperW only when both characters lie outside ASCII.
 */
#include "platform/WideString.h"

#include <cwchar>

#include "platform/Utf8Sequence.h"
#include "platform/WideStringVector.h"

namespace {

uint32_t WideLength(const wchar_t* text)
{
    return static_cast<uint32_t>(std::wcslen(text));
}

bool IsTrimmed(wchar_t c)
{
    // Only these three characters count as white space for trimming; a carriage return is kept.
    return c == L' ' || c == L'\t' || c == L'\n';
}

wchar_t AsciiUpper(wchar_t c)
{
    // Only a to z change; every other character is returned as it is.
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 0x20) : c;
}

}  // namespace

CWideString::CWideString(const wchar_t* text) : CStringBase(text, WideLength(text))
{
}

// The base default constructor has already allocated capacity 3, and the narrow assignment then
// widens the text into it.
CWideString::CWideString(const char* text)
{
    *this = text;
}

CWideString& CWideString::operator=(const wchar_t* text)
{
    Assign(text, WideLength(text));
    return *this;
}

CWideString& CWideString::operator=(const char* text)
{
    const uint32_t length = static_cast<uint32_t>(std::strlen(text));
    if (length > m_capacity) {
        CheckCapacity(length);
        // The old characters are not copied, because the loop below overwrites all of them anyway.
        wchar_t* fresh = new wchar_t[length + 1];
        delete[] m_chars;
        m_chars = fresh;
        m_capacity = length;
    }
    for (uint32_t i = 0; i < length; i++)
        m_chars[i] = static_cast<unsigned char>(text[i]);
    m_length = length;
    m_chars[length] = 0;
    return *this;
}

void CWideString::AssignBstr(BSTR text)
{
    if (text == nullptr) {
        Empty();
        return;
    }
    // The length comes from SysStringLen, so embedded zeros are kept.
    Assign(text, ::SysStringLen(text));
}

CWideString& CWideString::operator+=(const wchar_t* text)
{
    Append(text, WideLength(text));
    return *this;
}

void CWideString::AppendAscii(const char* text)
{
    for (; *text != 0; text++)
        AppendChar(static_cast<unsigned char>(*text));
}

void CWideString::Insert(uint32_t index, const CWideString& s)
{
    if (index > m_length)
        index = m_length;
    // The tail has to be copied out first, because the appends write over the space it occupies.
    // Example: inserting "XY" at 2 into "abcd" saves "cd", cuts the string to "ab" and appends
    // both, giving "abXYcd".
    CWideString tail(m_chars + index, m_length - index);
    ReleaseBuffer(index);
    Append(s.Ptr(), s.Len());
    Append(tail.Ptr(), tail.Len());
}

int CWideString::Find(const wchar_t* text, uint32_t from) const
{
    if (from > m_length)
        return -1;
    // wcsstr stops at the first zero, so an embedded zero ends the search.
    const wchar_t* found = std::wcsstr(m_chars + from, text);
    return found ? static_cast<int>(found - m_chars) : -1;
}

void CWideString::Replace(const wchar_t* oldText, const wchar_t* newText)
{
    const uint32_t oldLength = WideLength(oldText);
    // An empty old text would match again at the same place forever, and identical texts would
    // change nothing.
    if (oldLength == 0 || std::wcscmp(oldText, newText) == 0)
        return;
    const uint32_t newLength = WideLength(newText);
    CWideString result;
    uint32_t position = 0;
    for (;;) {
        // The search resumes behind each match, so inserted text is never scanned again: replacing
        // "a" with "aa" in "aba" gives "aabaa".
        const int found = Find(oldText, position);
        if (found < 0)
            break;
        result.Append(m_chars + position, static_cast<uint32_t>(found) - position);
        result.Append(newText, newLength);
        position = static_cast<uint32_t>(found) + oldLength;
    }
    // Every match moves the position past 0, so 0 here means there was no match and the string is
    // left untouched.
    if (position == 0)
        return;
    result.Append(m_chars + position, m_length - position);
    *this = result;
}

int CWideString::ReverseFind(wchar_t c) const
{
    for (uint32_t i = m_length; i > 0; i--)
        if (m_chars[i - 1] == c)
            return static_cast<int>(i - 1);
    return -1;
}

int CWideString::ReverseFindSeparator() const
{
    for (uint32_t i = m_length; i > 0; i--)
        if (m_chars[i - 1] == L'\\' || m_chars[i - 1] == L'/')
            return static_cast<int>(i - 1);
    return -1;
}

CWideString CWideString::FileNamePart() const
{
    const int separator = ReverseFindSeparator();
    // With no separator, -1 + 1 gives a start of 0, so the whole string is returned.
    const uint32_t start = static_cast<uint32_t>(separator + 1);
    return CWideString(m_chars + start, m_length - start);
}

void CWideString::SplitIntoParts(CWideStringVector& parts) const
{
    // Each separator ends a part, so "a\b\" gives "a", "b" and "", and a leading separator gives
    // an empty first part; an empty string gives no parts.
    parts.Clear();
    if (m_length == 0)
        return;
    uint32_t start = 0;
    for (uint32_t i = 0; i < m_length; i++) {
        if (m_chars[i] == L'\\' || m_chars[i] == L'/') {
            parts.Add(CWideString(m_chars + start, i - start));
            start = i + 1;
        }
    }
    parts.Add(CWideString(m_chars + start, m_length - start));
}

bool CWideString::StartsWithAsciiNoCase(const char* prefix) const
{
    // An empty prefix matches anything. Only ASCII letters are folded, and a string shorter than
    // the prefix fails.
    for (uint32_t i = 0; prefix[i] != 0; i++) {
        if (i >= m_length)
            return false;
        const wchar_t expected = static_cast<unsigned char>(prefix[i]);
        if (AsciiUpper(m_chars[i]) != AsciiUpper(expected))
            return false;
    }
    return true;
}

void CWideString::TrimLeft()
{
    uint32_t count = 0;
    while (count < m_length && IsTrimmed(m_chars[count]))
        count++;
    Delete(0, count);
}

void CWideString::TrimRight()
{
    uint32_t length = m_length;
    while (length > 0 && IsTrimmed(m_chars[length - 1]))
        length--;
    ReleaseBuffer(length);
}

CWideString operator+(const CWideString& a, const CWideString& b)
{
    CWideString result(a.Ptr(), a.Len());
    // Reserving exactly both lengths lets the append fit without Grow's extra half.
    result.SetCapacity(a.Len() + b.Len());
    result.Append(b.Ptr(), b.Len());
    return result;
}

CWideString operator+(const CWideString& a, const wchar_t* b)
{
    return a + CWideString(b);
}

CWideString operator+(const CWideString& a, wchar_t c)
{
    return a + CWideString(&c, 1);
}

bool EqualsAscii(const wchar_t* wide, const char* bytes)
{
    for (;; wide++, bytes++) {
        // Each byte is compared as its unsigned value, and both texts must end at the same point.
        if (*wide != static_cast<unsigned char>(*bytes))
            return false;
        if (*wide == 0)
            return true;
    }
}

bool EqualsAsciiNoCase(const wchar_t* wide, const char* bytes)
{
    for (;; wide++, bytes++) {
        const wchar_t b = static_cast<unsigned char>(*bytes);
        // A wide character above 127 has to match the widened byte exactly; only ASCII letters
        // fold.
        if (*wide != b && (*wide > 127 || AsciiUpper(*wide) != AsciiUpper(b)))
            return false;
        if (*wide == 0)
            return true;
    }
}

bool EqualsNoCase(const wchar_t* a, const wchar_t* b)
{
    for (;; a++, b++) {
        wchar_t ca = *a;
        wchar_t cb = *b;
        if (ca != cb) {
            // When either character is ASCII, only ASCII folding applies, so an ASCII character
            // never matches a non-ASCII one.
            if (ca < 128 || cb < 128) {
                if (AsciiUpper(ca) != AsciiUpper(cb))
                    return false;
            } else {
                // CharUpperW takes a single character in the low word of its pointer argument.
                ca = static_cast<wchar_t>(reinterpret_cast<ULONG_PTR>(
                    ::CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(ca)))));
                cb = static_cast<wchar_t>(reinterpret_cast<ULONG_PTR>(
                    ::CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(cb)))));
                if (ca != cb)
                    return false;
            }
        }
        // At this point ca equals cb, so reaching zero means both texts ended together.
        if (ca == 0)
            return true;
    }
}

bool DecodeUtf8(const char* text, uint32_t length, CWideString& out)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    uint32_t units = 0;
    // The first pass only counts UTF-16 units to size the buffer: values from 0x10000 to 0x10FFFF
    // need two, and everything else, replacements included, needs one.
    for (uint32_t position = 0; position < length;) {
        const uint32_t value = DecodeUtf8Sequence(bytes, length, &position);
        units += (value >= 0x10000 && value <= 0x10FFFF) ? 2 : 1;
    }
    wchar_t* buffer = out.GetBuffer(units);
    bool ok = true;
    uint32_t written = 0;
    for (uint32_t position = 0; position < length;) {
        const uint32_t value = DecodeUtf8Sequence(bytes, length, &position);
        if (value < 0x10000) {
            buffer[written++] = static_cast<wchar_t>(value);
        } else if (value <= 0x10FFFF) {
            // Example: 0x1F600 minus 0x10000 is 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 +
            // 0x200 = 0xDE00.
            buffer[written++] = static_cast<wchar_t>(0xD800 + ((value - 0x10000) >> 10));
            buffer[written++] = static_cast<wchar_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
        } else {
            // The replacement character stands in for each bad sequence; decoding goes on and the
            // result is still produced, only the return value is false.
            buffer[written++] = 0xFFFD;
            ok = false;
        }
    }
    out.ReleaseBuffer(written);
    return ok;
}

CWideString NumberToText(uint64_t value)
{
    wchar_t digits[24];
    uint32_t count = 0;
    // The do-while makes 0 give "0"; 24 slots hold the 20 digits of the largest 64-bit value.
    do {
        digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    CWideString result;
    // The digits were produced least significant first, so they are appended in reverse.
    for (; count > 0; count--)
        result += digits[count - 1];
    return result;
}

bool SplitCommandLine(const wchar_t* text, CWideString& first, CWideString& rest)
{
    first.Empty();
    rest.Empty();
    bool quoted = false;
    uint32_t i = 0;
    for (; text[i] != 0; i++) {
        const wchar_t c = text[i];
        // Quotes toggle the quoted state and are dropped: "\"C:\a b\x.exe\" -s" gives first C:\a
        // b\x.exe and rest -s.
        if (c == L'"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && (c == L' ' || c == L'\t')) {
            // Only the single separating character is skipped; any further blanks stay at the
            // start of rest.
            rest = text + i + 1;
            break;
        }
        first += c;
    }
    // True when any character came before the split, even only quotes; a leading blank gives
    // false, with rest still filled.
    return i != 0;
}
