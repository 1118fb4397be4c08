// Reading a digest manifest blob (output/ManifestFormat.h): one full check, then lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// One entry as stored: its path and kind.
struct CStoredEntry {
    std::string path;       // stored form
    bool isFolder = false;  // an empty folder of the payload; else a file
    uint64_t size = 0;      // the file's size; 0 for a folder
};

// A checked view of one blob. Holds no copy: the bytes (and the digest table, when the blob
// keeps its digests outside) must stay valid and unchanged while the reader uses them. Unmasks
// one entry at a time and never holds the unmasked table. Not synchronised: one thread at a
// time, or any number of threads once no Open runs (when the digest table allows that).
class CManifestReader {
public:
    // Checks every part of the blob of `size` bytes: the header, the sizes (which must add up
    // to `size` exactly), every block offset, every entry's encoding and kind, the sort order
    // and the file sizes against their recorded sum. A blob whose digests lie outside needs
    // `table`, borrowed: the whole table is read once and its SHA-512 must be the one the
    // header records. False leaves the reader empty (no entries). Safe on any bytes.
    bool Open(const uint8_t* data, size_t size, IManifestDigestTable* table = nullptr);
    void Close();

    uint32_t EntryCount() const { return m_entries; }
    // The file offset of the digest table kept outside the blob, or 0 when the blob holds it.
    uint64_t DigestTableOffset() const { return m_tableOffset; }
    // The sum of the listed files' sizes.
    uint64_t FileBytes() const { return m_fileBytes; }
    // The largest dictionary the blob records for the archive's coders; none when not recorded.
    std::optional<uint64_t> LargestDictionary() const { return m_largestDictionary; }

    // Index of the first entry whose stored path equals `path` byte for byte, or -1. A binary
    // search over the block starts, then a walk of one block.
    int32_t Find(const uint8_t* path, size_t size) const;
    // Index of the first entry whose path is not below `path` in byte order (EntryCount() when
    // there is none), with that entry in `found`. As cheap as Find.
    uint32_t LowerBound(const uint8_t* path, size_t size, CStoredEntry& found) const;

    // The unmasked digest of entry `index` (< EntryCount()); false only when a digest table
    // outside the blob cannot be read. Zeros for a folder.
    bool ReadDigest(uint32_t index, uint8_t (&digest)[NManifestFormat::kDigestSize]) const;

    // Entry `index` (< EntryCount()).
    CStoredEntry ReadEntryAt(uint32_t index) const;
    // The stored path of entry `index` (< EntryCount()).
    std::string ReadPath(uint32_t index) const { return ReadEntryAt(index).path; }

private:
    // One body byte at mask position `position` (index or paths), unmasked.
    uint8_t BodyByte(uint64_t position) const;
    // Reads a LEB128 number of at most `maxBytes` bytes at `offset` of the path area and moves
    // `offset` behind it. False when it runs past the area or takes more bytes.
    bool ReadNumber(uint32_t& offset, uint32_t maxBytes, uint64_t& number) const;
    // Decodes the entry at `offset` of the path area into `entry` (whose path holds the entry
    // before it) and moves `offset` behind it. False when the entry runs past the area, shares
    // more than the path before it has, its length is 0 or above kMaxPathBytes, or its size is
    // above kMaxFileBytes.
    bool ReadEntry(uint32_t& offset, CStoredEntry& entry) const;
    uint32_t BlockOffset(uint32_t block) const;
    // Whether the digest table outside hashes to `expected`.
    bool TableMatches(const uint8_t* expected) const;

    const uint8_t* m_body = nullptr;  // the byte at mask position m_bodyStart; null while empty
    uint64_t m_bodyStart = 0;         // mask position of m_body: the digests' size when they
                                      // lie outside, else 0
    uint32_t m_entries = 0;
    uint32_t m_blocks = 0;  // ceil(m_entries / kBlockEntries)
    uint32_t m_pathBytes = 0;
    uint64_t m_pathStart = 0;                     // mask position of the path area
    uint64_t m_tableOffset = 0;                   // see DigestTableOffset
    uint64_t m_fileBytes = 0;                     // see FileBytes
    std::optional<uint64_t> m_largestDictionary;  // see LargestDictionary
    IManifestDigestTable* m_table = nullptr;      // borrowed; set when m_tableOffset is
    NManifestFormat::CManifestMask m_mask;
};
