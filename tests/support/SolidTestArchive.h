// One-folder 7z archives whose data liblzma's encoders make, for tests that damage them on
// purpose: a wrong item CRC, a packed stream with a byte too many or one too few.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A file; one without data is listed as an empty file outside the folder.
struct CSolidTestItem {
    std::wstring name;
    std::vector<uint8_t> data;
};

// How the folder's one packed stream ends.
enum class EPackedEnd {
    Clean,
    TrailingByte,  // one more byte after liblzma's stream, counted in the packed size
    CutShort,      // the stream's last byte (LZMA2's end marker) gone from file and size
};

struct CSolidTestOptions {
    bool bcj = false;  // BCJ (x86) behind LZMA2, encoded as liblzma's filter chain
    EPackedEnd end = EPackedEnd::Clean;
    int wrongCrcItem = -1;  // the item with data (counted among those) whose listed CRC-32 has
                            // one bit flipped, or none
};

// The whole archive: start header, the packed stream of the items with data, a plain header
// listing every item in order with the CRCs (times and attributes left out). Empty when liblzma
// fails or no item has data.
std::vector<uint8_t> MakeSolidTestArchive(const std::vector<CSolidTestItem>& items,
                                          const CSolidTestOptions& options);
