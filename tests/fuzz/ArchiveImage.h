// A 7z archive taken apart into the pieces that structured mutations address, and put together
// again with its checksums made right.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/HeaderMap.h"
#include "fuzz/SevenZipBytes.h"

// What LoadArchiveImage found. Offsets are absolute within the archive bytes.
struct CArchiveImage {
    size_t start = 0;  // the signature; bytes before it play the program's part
    bool nextHeaderInFile = false;
    size_t nextPosition = 0;  // the next header, when nextHeaderInFile
    size_t nextSize = 0;
    CHeaderMap nextMap;                // the next header as stored (plain or encoded)
    bool headerKnown = false;          // `header` holds the plain header
    CBytes header;                     // the plain header: the next header, or its decoded folder
    CHeaderMap headerMap;              // map of `header`
    uint8_t headerProperties[5] = {};  // LZMA properties of an encoded header

    size_t DataStart() const { return start + NSevenZipBytes::kStartHeaderSize; }
};

// Finds the first signature and reads the structure behind it as far as it goes. False when the
// bytes hold no signature with a whole start header behind it.
bool LoadArchiveImage(const CBytes& archive, CArchiveImage& image);

// Makes the next-header CRC match the bytes the start header points at (when they lie in the
// file), then the start header's own CRC. The archive begins its start header at `start`.
void FixChecksums(CBytes& archive, size_t start);

// Points the start header at `size` bytes at absolute `position` and fixes both CRCs.
void PointStartHeader(CBytes& archive, size_t start, size_t position, size_t size);

// The archive with `header` (a plain header) as its header: stored as it is, or compressed with
// LZMA behind an encoded header. The new header goes where the old next header began; whatever
// followed that is dropped. `image` must come from LoadArchiveImage of `archive` with the next
// header in the file.
CBytes ReplaceHeader(const CBytes& archive, const CArchiveImage& image, const CBytes& header,
                     bool encode);

// `front` (an archive's bytes up to where its header shall go, start header at `start`) with
// `header` behind it, stored plain or compressed behind an encoded header, and the start header
// pointing at it.
CBytes AppendHeader(CBytes front, size_t start, const CBytes& header, bool encode);

// Decodes an LZMA stream without end marker to exactly `size` bytes (liblzma). False when it
// does not decode.
bool DecodeLzma(const uint8_t properties[5], const uint8_t* packed, size_t packedSize, size_t size,
                CBytes& out);
// Compresses `data` with LZMA without end marker (liblzma); `properties` gets the five bytes.
bool EncodeLzma(const CBytes& data, CBytes& packed, uint8_t properties[5]);
