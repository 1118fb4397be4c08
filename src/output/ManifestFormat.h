// The stored form of the digest manifest: the bytes the installer builder writes into the
// program file and the program reads back at run time. Free of platform types: the builder
// compiles the same format code, so the two sides cannot drift apart.
//
// Layout (numbers little-endian):
//   header, kHeaderSize bytes, plain:
//     0  magic "VLCMNF02"          8  header size (kHeaderSize)   12 entry count
//     16 block count               20 path bytes
//     24 digest table offset (8 bytes): 0 when the digests are part of the body, else the file
//        offset of the digest table in the program file that holds the blob
//     32 seed, kSeedSize bytes
//     64 file bytes (8 bytes): the sum of the listed files' sizes
//     72 largest dictionary (8 bytes): the most any one coder of the installer's archive needs
//        for its dictionary (0 for an archive without dictionaries); 0 when not recorded
//     80 flags (4 bytes): kFlagDictionaryRecorded, every other bit 0     84 zero (4 bytes)
//     88 table digest, kDigestSize bytes: the SHA-512 of the digest table as stored (masked)
//        when it lies outside the blob; zeros when the body holds it
//   body, masked (mask position 0 is the first body byte):
//     digests      entry count * 64 bytes, entry i at i * 64 (left out of the body when the
//                  digest table lies elsewhere; it keeps these mask positions there); zeros for
//                  a folder entry
//     block index  block count * 4 bytes: offset of each block's first entry in the paths
//     paths        path bytes: per entry a LEB128 count of bytes shared with the path before it
//                  (0 for the first entry of a block), a LEB128 count of the bytes that follow,
//                  those bytes, then a LEB128 kind: 0 for an empty folder of the payload, the
//                  file's size plus 1 for a file (below 2^63, at most nine bytes)
// The table digest binds a digest table kept outside to its blob: the blob sits in the program's
// section, which the signature and the loader cover, while the table is read from the file.
// The digests take 64 bytes an entry and cannot be packed. When they would push an archive
// that follows the program beyond the program's search limit, the installer keeps them after
// the archive instead, so that the archive starts in time however many files the payload has.
// Entries are sorted by their path bytes (equal paths keep their order), in blocks of
// kBlockEntries, so that a lookup needs a binary search over the block starts and a walk of one
// block. A path is the item path in generalised UTF-8: every UTF-16 unit sequence, unpaired
// surrogates included, has exactly one encoding, so equal encodings mean equal item paths.
//
// The mask hides the table from anything reading the file (no item path, digest or marker
// appears in plain); it is not secret, the seed sits in the header. Every body byte is stored
// as value ^ mask byte at its stream position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace NManifestFormat {

constexpr char kMagic[8] = {'V', 'L', 'C', 'M', 'N', 'F', '0', '2'};
constexpr uint32_t kHeaderSize = 152;
constexpr uint32_t kSeedOffset = 32;
constexpr uint32_t kSeedSize = 32;
constexpr uint32_t kDigestSize = 64;
constexpr uint32_t kBlockEntries = 16;
// Longer than any path Windows can open (32,767 units, at most three bytes each).
constexpr uint32_t kMaxPathBytes = 3 * 32767;
// Keeps every size of the body within 32 bits.
constexpr uint32_t kMaxEntries = 0x1000000;

// The name of the program file's section that holds the manifest: eight bytes, the whole name
// field of a section header (the zero after them is not part of the field).
constexpr char kSectionName[] = ".vdigest";

constexpr uint32_t kDigestTableOffsetField = 24;
constexpr uint32_t kFileBytesField = 64;
constexpr uint32_t kLargestDictionaryField = 72;
constexpr uint32_t kFlagsField = 80;
constexpr uint32_t kTableDigestField = 88;
// The largest dictionary field holds the builder's figure.
constexpr uint32_t kFlagDictionaryRecorded = 1;
// A file's size and the sum of them stay below this: the kind number holds size + 1 in nine
// LEB128 bytes.
constexpr uint64_t kMaxFileBytes = (1ULL << 63) - 1;
// LEB128 bytes of a kind number.
constexpr uint32_t kMaxKindBytes = 9;

// Bytes of a blob with `entries` entries and `pathBytes` bytes of paths, with or without the
// digests in its body.
constexpr uint64_t BlobSize(uint64_t entries, uint64_t pathBytes, bool withDigests = true)
{
    return kHeaderSize + (withDigests ? entries * kDigestSize : 0) +
           (entries + kBlockEntries - 1) / kBlockEntries * 4 + pathBytes;
}

// The mask stream of one seed; any position can be read on its own.
class CManifestMask {
public:
    CManifestMask() : m_key{} {}
    explicit CManifestMask(const uint8_t* seed);  // kSeedSize bytes

    // XORs `size` bytes at `data` with the mask from stream position `position` on.
    void Apply(uint64_t position, uint8_t* data, size_t size) const;

private:
    uint64_t Word(uint64_t index) const;

    uint64_t m_key[4];  // the seed as four little-endian words
};

// Appends the generalised UTF-8 of `count` UTF-16 units: a surrogate pair becomes one four-byte
// sequence, an unpaired surrogate the three-byte form of its own value.
template <class TUnit>
void AppendPathBytes(const TUnit* units, size_t count, std::string& out)
{
    for (size_t i = 0; i < count; i++) {
        uint32_t value = static_cast<uint16_t>(units[i]);
        if (value >= 0xD800 && value < 0xDC00 && i + 1 < count) {
            const uint32_t low = static_cast<uint16_t>(units[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
                i++;
            }
        }
        if (value < 0x80) {
            out.push_back(static_cast<char>(value));
        } else if (value < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (value >> 6)));
            out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
        } else if (value < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (value >> 12)));
            out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (value >> 18)));
            out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
        }
    }
}

// True when `bytes` is exactly what AppendPathBytes writes for some unit sequence: shortest
// forms only, no value above U+10FFFF, and no high surrogate directly followed by a low one
// (that pair has the four-byte form).
bool IsPathEncoding(const uint8_t* bytes, size_t size);

// Little-endian loads and stores used by the format's readers and writers.
uint32_t LoadUInt32(const uint8_t* p);
void StoreUInt32(uint8_t* p, uint32_t value);
uint64_t LoadUInt64(const uint8_t* p);
void StoreUInt64(uint8_t* p, uint64_t value);

}  // namespace NManifestFormat
