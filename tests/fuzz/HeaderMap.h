// Where the fields of a 7z header sit, so that mutations can rewrite one field with a meaning
// instead of a random byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class EFieldKind : uint8_t {
    Id,              // a section or property ID
    Count,           // folders, coders, packed streams, items, items of a folder
    Size,            // packed sizes, coder output sizes, item sizes
    Position,        // the pack position
    CoderFlags,      // the flags byte of a coder (raw)
    MethodId,        // the method ID bytes (raw)
    StreamCount,     // input and output counts of a coder with several streams
    PropertySize,    // the size of a coder's properties
    Properties,      // a coder's property bytes (raw)
    BondIndex,       // input or coder index of a bond, or a packed stream's input index
    Crc,             // a stored CRC-32 (raw, 4 bytes)
    Defined,         // an all-defined byte or the bytes of a defined vector (raw)
    Bits,            // empty-stream, empty-file or anti bit vector bytes (raw)
    Names,           // the UTF-16 names of all items (raw)
    Time,            // one 64-bit time or start position (raw)
    Attributes,      // one 32-bit attribute word (raw)
    External,        // the byte that says whether data follows in place
    PropertyLength,  // the byte count of an items-section property
    Skipped,         // bytes of a property the map does not look into (raw)
};

// One field of a header. Numbers carry their decoded value; raw fields only their bytes.
struct CHeaderField {
    EFieldKind kind = EFieldKind::Id;
    bool number = false;       // stored as a 7z number
    size_t offset = 0;         // first byte in the header
    size_t length = 0;         // bytes it takes
    uint64_t value = 0;        // the number's value (numbers only)
    int enclosingLength = -1;  // index of the PropertyLength field whose bytes hold this one
};

// One coder of a folder as described in a streams info.
struct CMappedCoder {
    uint64_t methodId = 0;
    size_t propertiesOffset = 0;  // in the header; 0 with no properties
    size_t propertiesLength = 0;
};

// One folder of a streams info.
struct CMappedFolder {
    std::vector<CMappedCoder> coders;
    std::vector<uint64_t> outputSizes;  // one per coder
    bool crcDefined = false;
    uint32_t crc = 0;
};

// The streams info that a header (or an encoded header) describes: enough to find the packed
// streams in the file and to decode a header folder again.
struct CMappedStreams {
    bool present = false;
    uint64_t packPosition = 0;  // from the end of the start header
    std::vector<uint64_t> packSizes;
    std::vector<CMappedFolder> folders;
};

// Everything found in one header. Reading stops at the first thing that does not parse; the
// fields found up to there stay usable.
struct CHeaderMap {
    std::vector<CHeaderField> fields;
    bool encoded = false;    // the header is an encoded header (first ID 23)
    bool complete = false;   // parsing reached the final end ID
    CMappedStreams streams;  // the main streams, or the header streams of an encoded header
    uint32_t itemCount = 0;
};

// Maps the header in data[0..size). Never fails: an unreadable header gives fewer fields.
CHeaderMap MapHeader(const uint8_t* data, size_t size);
