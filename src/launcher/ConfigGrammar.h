// The grammar of the configuration text on plain bytes and standard strings, free of platform
// types: the program parses its block with it, and the installer builder checks texts with the
// very same code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The names the launcher reads; any other name is parsed and ignored.
inline constexpr const char* kConfigKeyNames[] = {
    "Title",      "BeginPrompt", "Progress",          "Directory",
    "RunProgram", "ExecuteFile", "ExecuteParameters",
};

// Why a text did not parse.
enum class EConfigSyntaxError {
    None,
    EmptyName,      // an entry begins with '='
    MissingEquals,  // a name is not followed by '='
    MissingQuote,   // '=' is not followed by a double quote
    UnclosedValue,  // the text ends inside a value (a trailing backslash included)
    BadUtf8,        // a name or value is not UTF-8 by the program's rules
};

// One name = "value" pair, decoded to UTF-16, with where it stands in the text.
struct CConfigSyntaxEntry {
    std::u16string name;
    std::u16string value;
    uint32_t nameOffset = 0;   // byte offset of the name's first byte
    uint32_t valueOffset = 0;  // byte offset of the value's opening quote
};

// Where and why the parse stopped.
struct CConfigSyntaxFailure {
    EConfigSyntaxError error = EConfigSyntaxError::None;
    uint32_t offset = 0;  // byte offset of the offending byte (the text's length at its end)
};

// Parses `length` bytes of `text` into `entries` (cleared first), in text order. All or
// nothing: false on the first grammar error or failed UTF-8 conversion, with `failure` telling
// where; the entries parsed before it stay in `entries`.
bool ParseConfigSyntax(const char* text, uint32_t length, std::vector<CConfigSyntaxEntry>& entries,
                       CConfigSyntaxFailure& failure);

// Advances `position` over blanks and comments; true when it then stands on another byte, false
// at the end of the text.
bool SkipConfigBlanks(const char* text, uint32_t length, uint32_t& position);

// Decodes `length` bytes into `out` by the program's UTF-8 rules (values from 0x10000 on become
// surrogate pairs). A failing sequence becomes U+FFFD, the decoding goes on, and the result is
// false with `badOffset` at the first failing sequence.
bool DecodeConfigUtf8(const char* text, uint32_t length, std::u16string& out, uint32_t& badOffset);
