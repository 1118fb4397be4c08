// The installer's settings: a UTF-8 text between two markers inside the program's own file.
#pragma once

#include <vector>

#include "platform/MappedImage.h"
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

// The bytes a scan walks through, front to back.
class IConfigBytes {
public:
    virtual ~IConfigBytes() = default;
    // Fills `data` with up to `size` of the bytes that follow; `got` is 0 at the end. False when
    // they cannot be read.
    virtual bool ReadNext(char* data, uint32_t size, uint32_t& got) = 0;
};

// Scans `bytes` through a 4096-byte window for the bytes between the markers and leaves them in
// `text` (empty when no start marker lies within about the first mebibyte). False when a read
// fails, the block holds a zero byte, or a block is still open after the first mebibyte.
bool ScanConfigBlock(IConfigBytes& bytes, const char* startMarker, const char* endMarker,
                     CByteString& text);

// The block of the running program, scanned (ScanConfigBlock) in the bytes its file holds at
// the places of the mapped headers and read-only sections, in file order, as `image` shows them
// in memory: never the file itself, which may have been replaced since the program started, and
// never a writable section, where the program's own markers lie complete after start-up (those
// places read as zero bytes).
bool LoadConfigBlock(const CMappedImage& image, const char* startMarker, const char* endMarker,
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
