/*
 * Implements the format's shared pieces: a seeded mask stream XORed over the body, a checker that
 * accepts only the generalised UTF-8 that AppendPathBytes writes, and little-endian 32- and 64-bit
 * loads and stores. CManifestMask turns the seed into four key words and derives each 8-byte mask
 * word from its word index alone. Apply can therefore start at any byte position, and applying it
 * twice at the same position restores the data.
 */
#include "output/ManifestFormat.h"

namespace NManifestFormat {

namespace {

// Decodes one sequence at bytes[*position]; returns 0xFFFFFFFF for anything AppendPathBytes
// would not have written.
uint32_t DecodeSequence(const uint8_t* bytes, size_t size, size_t* position)
{
    // A continuation byte (0x80-0xBF) used as a lead falls to the error branch below. So do 0xC0
    // and 0xC1, which could only give overlong forms, and 0xF5 and up, which would pass U+10FFFF.
    const uint8_t lead = bytes[(*position)++];
    if (lead < 0x80)
        return lead;
    uint32_t extra;
    uint32_t value;
    uint32_t minimum;
    if (lead >= 0xC2 && lead < 0xE0) {
        extra = 1;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        extra = 2;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        extra = 3;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0xFFFFFFFF;
    }
    for (; extra != 0; extra--) {
        // A sequence cut off by the end of the buffer, or a lead followed by a byte outside
        // 0x80-0xBF, fails.
        if (*position >= size || (bytes[*position] & 0xC0) != 0x80)
            return 0xFFFFFFFF;
        value = (value << 6) | (bytes[(*position)++] & 0x3F);
    }
    // This refuses overlong forms: E0 80 80 decodes to 0, below the three-byte minimum of 0x800.
    // Surrogate values D800-DFFF pass, because an unpaired surrogate is written in its own
    // three-byte form.
    if (value < minimum || value > 0x10FFFF)
        return 0xFFFFFFFF;
    return value;
}

}  // namespace

CManifestMask::CManifestMask(const uint8_t* seed)
{
    for (uint32_t word = 0; word < 4; word++) {
        m_key[word] = 0;
        for (uint32_t i = 0; i < 8; i++)
            m_key[word] |= static_cast<uint64_t>(seed[word * 8 + i]) << (8 * i);
    }
}

// A keyed mix of the word's index (SplitMix64's finaliser with the key folded in between the
// rounds): every word differs from its neighbours and from the same word under another seed.
uint64_t CManifestMask::Word(uint64_t index) const
{
    // Adding 1 keeps word 0 from multiplying to zero before the key is mixed in.
    uint64_t z = m_key[0] ^ ((index + 1) * 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z ^= m_key[1];
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= m_key[2];
    z = (z ^ (z >> 31)) * 0xD6E8FEB86659FD93ULL;
    z ^= m_key[3];
    return z ^ (z >> 32);
}

void CManifestMask::Apply(uint64_t position, uint8_t* data, size_t size) const
{
    size_t done = 0;
    while (done < size) {
        const uint64_t word = Word((position + done) / 8);
        // Take position 13 and size 5: word 1 covers lanes 5-7 (data bytes 0-2), then word 2
        // covers lanes 0-1 (bytes 3-4). The mask byte of a stream position never depends on where
        // a call starts.
        for (uint32_t lane = static_cast<uint32_t>((position + done) % 8); lane < 8 && done < size;
             lane++, done++)
            data[done] ^= static_cast<uint8_t>(word >> (8 * lane));
    }
}

bool IsPathEncoding(const uint8_t* bytes, size_t size)
{
    bool afterHighSurrogate = false;
    for (size_t position = 0; position < size;) {
        const uint32_t value = DecodeSequence(bytes, size, &position);
        if (value == 0xFFFFFFFF)
            return false;
        // A high surrogate directly followed by a low one would have been written as one four-byte
        // sequence, so that pair cannot come from AppendPathBytes.
        if (afterHighSurrogate && value >= 0xDC00 && value < 0xE000)
            return false;
        // Every other value clears the flag, except a high surrogate, which sets it again for the
        // next sequence.
        afterHighSurrogate = value >= 0xD800 && value < 0xDC00;
    }
    return true;
}

uint32_t LoadUInt32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void StoreUInt32(uint8_t* p, uint32_t value)
{
    for (uint32_t i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t LoadUInt64(const uint8_t* p)
{
    // The low word comes from p and the high word from p + 4.
    return static_cast<uint64_t>(LoadUInt32(p)) | static_cast<uint64_t>(LoadUInt32(p + 4)) << 32;
}

void StoreUInt64(uint8_t* p, uint64_t value)
{
    StoreUInt32(p, static_cast<uint32_t>(value));
    StoreUInt32(p + 4, static_cast<uint32_t>(value >> 32));
}

}  // namespace NManifestFormat
