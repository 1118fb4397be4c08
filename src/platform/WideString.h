// UTF-16 and 8-bit strings of the program, and the conversions and comparisons on them. No code
// page of the operating system takes part in any of them.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>

#include "platform/StringBase.h"

class CWideStringVector;

// 8-bit string: raw configuration text and other byte texts. Capacity limit throws 20130220.
class CByteString : public CStringBase<char, 20130220> {
public:
    using CStringBase::CStringBase;
    CByteString() = default;
    explicit CByteString(const char* text)
        : CStringBase(text, static_cast<uint32_t>(std::strlen(text)))
    {
    }

    void AppendByte(char c) { AppendChar(c); }
};

// UTF-16 string for every path, message and configuration value. Capacity limit throws 20130221.
class CWideString : public CStringBase<wchar_t, 20130221> {
public:
    using CStringBase::CStringBase;
    CWideString() = default;
    CWideString(const CStringBase& other) : CStringBase(other) {}                         // NOLINT
    CWideString(CStringBase&& other) : CStringBase(static_cast<CStringBase&&>(other)) {}  // NOLINT
    CWideString(const wchar_t* text);        // NOLINT: zero-terminated UTF-16
    explicit CWideString(const char* text);  // each byte widened to the unit of the same value

    CWideString& operator=(const wchar_t* text);
    CWideString& operator=(const char* text);  // widened
    void AssignBstr(BSTR text);  // length from SysStringLen: embedded zeros are copied

    CWideString& operator+=(const CWideString& s)
    {
        Append(s.Ptr(), s.Len());
        return *this;
    }
    CWideString& operator+=(const wchar_t* text);
    CWideString& operator+=(wchar_t c)
    {
        AppendChar(c);
        return *this;
    }
    void AppendAscii(const char* text);  // widened
    void AppendSpace() { AppendChar(L' '); }
    void AppendSpaceIfNotEmpty()
    {
        if (!IsEmpty())
            AppendChar(L' ');
    }

    void Insert(uint32_t index, const CWideString& s);

    // First occurrence of `text` at or after `from`, or -1.
    int Find(const wchar_t* text, uint32_t from = 0) const;
    // Left to right, each `oldText` becomes `newText`; the search resumes after the inserted
    // text. Nothing happens when oldText is empty or equal to newText.
    void Replace(const wchar_t* oldText, const wchar_t* newText);
    int ReverseFind(wchar_t c) const;  // index of the last c, or -1
    int ReverseFindSeparator() const;  // index of the last '\\' or '/', or -1
    CWideString FileNamePart() const;  // after the last separator, or the whole text
    // Replaces `parts` with the pieces between separators ('\\' and '/'): every separator ends a
    // part, empty parts included, and the text after the last one is always the last part. An
    // empty string gives no parts; "a/" gives "a" and "".
    void SplitIntoParts(CWideStringVector& parts) const;

    // True when the string begins with `prefix`, ASCII letters matching either case.
    bool StartsWithAsciiNoCase(const char* prefix) const;
    // Remove leading / trailing space, tab and line feed (never a carriage return).
    void TrimLeft();
    void TrimRight();
    void Trim()
    {
        TrimRight();
        TrimLeft();
    }
};

CWideString operator+(const CWideString& a, const CWideString& b);
CWideString operator+(const CWideString& a, const wchar_t* b);
CWideString operator+(const CWideString& a, wchar_t c);

// Exact: each unit equals the byte's value (0..255), terminators included.
bool EqualsAscii(const wchar_t* wide, const char* bytes);
// As EqualsAscii, but A-Z and a-z match each other; units above 127 must match exactly.
bool EqualsAsciiNoCase(const wchar_t* wide, const char* bytes);
// a-z match A-Z; units from 128 up compare after CharUpperW; everything else exactly.
bool EqualsNoCase(const wchar_t* a, const wchar_t* b);

// Strict UTF-8 to UTF-16: true when no U+FFFD replacement was needed. Overlong forms and
// surrogate values are accepted as they are; lead bytes up to 0xFD take up to five
// continuation bytes.
bool DecodeUtf8(const char* text, uint32_t length, CWideString& out);

// Decimal digits, no sign, no separators; 0 gives "0".
CWideString NumberToText(uint64_t value);

// Splits a command line: a double quote toggles the quoted state and is dropped, a space or tab
// outside quotes ends `first`, and `rest` is everything after that one character, unchanged.
// False when the scan stopped at position 0.
bool SplitCommandLine(const wchar_t* text, CWideString& first, CWideString& rest);
