// Reading a digest manifest blob (output/ManifestFormat.h): one full check, then lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "output/ManifestFormat.h"

// The file that holds a digest table kept outside the blob (an installer's own file).
class IManifestDigestTable {
public:
    virtual ~IManifestDigestTable() = default;
    // Reads `size` bytes at file offset `offset` into `out`; false unless all of them came.
    // Called by one thread at a time.
    virtual bool ReadAt(uint64_t offset, uint8_t* out, size_t size) = 0;
};

// A checked view of one blob. Holds no copy: the bytes (and the digest table, when the blob
// keeps its digests outside) must stay valid and unchanged while the reader uses them. Unmasks
// one entry at a time and never holds the unmasked table. Not synchronised: one thread at a
// time, or any number of threads once no Open runs (when the digest table allows that).
class CManifestReader {
public:
    // Checks every part of the blob of `size` bytes: the header, the sizes (which must add up
    // to `size` exactly), every block offset, every entry's encoding and the sort order. A blob
    // whose digests lie outside needs `table`, borrowed, and its last digest must be readable
    // there. False leaves the reader empty (no entries). Safe on any bytes.
    bool Open(const uint8_t* data, size_t size, IManifestDigestTable* table = nullptr);
    void Close();

    uint32_t EntryCount() const { return m_entries; }
    // The file offset of the digest table kept outside the blob, or 0 when the blob holds it.
    uint64_t DigestTableOffset() const { return m_tableOffset; }

    // Index of the first entry whose stored path equals `path` byte for byte, or -1. A binary
    // search over the block starts, then a walk of one block.
    int32_t Find(const uint8_t* path, size_t size) const;

    // The unmasked digest of entry `index` (< EntryCount()); false only when a digest table
    // outside the blob cannot be read.
    bool ReadDigest(uint32_t index, uint8_t (&digest)[NManifestFormat::kDigestSize]) const;

    // The stored path of entry `index` (< EntryCount()).
    std::string ReadPath(uint32_t index) const;

private:
    // One body byte at mask position `position` (index or paths), unmasked.
    uint8_t BodyByte(uint64_t position) const;
    // Decodes the entry at `offset` of the path area into `path` (which holds the entry
    // before it) and moves `offset` behind it. False when the entry runs past the area, shares
    // more than the path before it has, or its length is 0 or above kMaxPathBytes.
    bool ReadEntry(uint32_t& offset, std::string& path) const;
    uint32_t BlockOffset(uint32_t block) const;

    const uint8_t* m_body = nullptr;  // the byte at mask position m_bodyStart; null while empty
    uint64_t m_bodyStart = 0;         // mask position of m_body: the digests' size when they
                                      // lie outside, else 0
    uint32_t m_entries = 0;
    uint32_t m_blocks = 0;  // ceil(m_entries / kBlockEntries)
    uint32_t m_pathBytes = 0;
    uint64_t m_pathStart = 0;                 // mask position of the path area
    uint64_t m_tableOffset = 0;               // see DigestTableOffset
    IManifestDigestTable* m_table = nullptr;  // borrowed; set when m_tableOffset is
    NManifestFormat::CManifestMask m_mask;
};
