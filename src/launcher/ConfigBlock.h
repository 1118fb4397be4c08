// The installer's settings: a UTF-8 text between two markers inside the program's own file.
#pragma once

#include <vector>

#include "platform/WideString.h"

// Markers as compared in the file. The program's data keeps them with ',' in place of the
// leading ';' until a static initialiser puts the ';' in, so the program's own bytes never
// read as a block.
extern const char* const g_configStartMarker;  // ";!@Install@!UTF-8!", 18 bytes
extern const char* const g_configEndMarker;    // ";!@InstallEnd@!", 15 bytes
constexpr uint32_t kConfigStartMarkerLength = 18;
constexpr uint32_t kConfigEndMarkerLength = 15;

// One name = "value" pair of the block, both decoded from UTF-8.
struct CConfigEntry {
    CWideString name;
    CWideString value;
};

// Scans the file at `path` (read sharing only) through a 4096-byte window for the bytes between
// the markers and leaves them in `text` (empty when no start marker lies within about the first
// mebibyte). False when the file cannot be opened or read, the block holds a zero byte, or a
// block is still open after the first mebibyte. The file is closed before returning.
bool LoadConfigBlock(const wchar_t* path, const char* startMarker, const char* endMarker,
                     CByteString& text);

// Parses `text` into `entries` (cleared first), in text order. All or nothing: false on any
// grammar error or failed UTF-8 conversion, and the caller discards the whole configuration.
bool ParseConfigText(const CByteString& text, std::vector<CConfigEntry>& entries);

// Advances `position` over blanks and comments; true when it then stands on another byte, false
// at the end of the text.
bool SkipConfigSpace(const CByteString& text, uint32_t& position);

// Index of the first entry whose name equals the ASCII `name` exactly, or -1.
int FindConfigEntry(const std::vector<CConfigEntry>& entries, const char* name);

// Copy of the first value named `name`, or an empty string.
CWideString ConfigValueOf(const std::vector<CConfigEntry>& entries, const char* name);
