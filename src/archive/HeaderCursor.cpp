/*
 * Reads 7z header fields from a borrowed byte range, checking each read against the bytes left
 * before moving the position. It also keeps a bounded stack of such cursors, in which popping a
 * slice advances the cursor beneath it.
 */
#include "archive/HeaderCursor.h"

#include "archive/HeaderExceptions.h"

using NArchive::N7z::CInArchiveException;
using NArchive::N7z::CUnsupportedFeatureException;

BYTE CHeaderCursor::TakeByte()
{
    if (position >= size)
        throw CInArchiveException();
    return data[position++];
}

const BYTE* CHeaderCursor::TakeBytes(UINT64 count)
{
    if (count > Remaining())
        throw CInArchiveException();
    const BYTE* start = data + position;
    position += count;
    return start;
}

UINT32 CHeaderCursor::TakeU32()
{
    return LoadU32(TakeBytes(4));
}

UINT64 CHeaderCursor::TakeU64()
{
    return LoadU64(TakeBytes(8));
}

// With a first byte of 0xC1, bits 0x80 and 0x40 are set and 0x20 is clear, so two bytes follow.
// The value is b0 | b1 << 8 | (0xC1 & 0x1F) << 16. A first byte of 0x05 returns 5, and 0xFF takes
// eight bytes.
UINT64 CHeaderCursor::TakeNumber()
{
    const BYTE first = TakeByte();
    UINT64 value = 0;
    BYTE mask = 0x80;
    for (int i = 0; i < 8; i++) {
        if ((first & mask) == 0) {
            const UINT64 high = first & (mask - 1u);
            return value | (high << (8 * i));
        }
        value |= static_cast<UINT64>(TakeByte()) << (8 * i);
        mask = static_cast<BYTE>(mask >> 1);
    }
    return value;
}

UINT32 CHeaderCursor::TakeCount()
{
    const UINT64 value = TakeNumber();
    if (value > 0x7FFFFFFF)
        throw CUnsupportedFeatureException();
    return static_cast<UINT32>(value);
}

void CHeaderCursor::SkipSized()
{
    Skip(TakeNumber());
}

std::vector<bool> CHeaderCursor::TakeBitVector(UINT64 count)
{
    // The byte count is checked before the vector is allocated, so a count far beyond the data
    // fails without allocating.
    if ((count + 7) / 8 > Remaining())
        throw CInArchiveException();
    std::vector<bool> bits(static_cast<size_t>(count));
    BYTE byte = 0;
    for (UINT64 i = 0; i < count; i++) {
        if (i % 8 == 0)
            byte = TakeByte();
        bits[static_cast<size_t>(i)] = (byte & (0x80 >> (i % 8))) != 0;
    }
    return bits;
}

CDefinedVector CHeaderCursor::TakeDefinedVector(UINT64 count)
{
    CDefinedVector vector;
    if (TakeByte() != 0) {
        // With all set, `bits` stays empty, which is why IsSet tests `all` before indexing.
        vector.all = true;
        vector.definedCount = count;
        return vector;
    }
    vector.bits = TakeBitVector(count);
    for (bool isSet : vector.bits)
        vector.definedCount += isSet ? 1 : 0;
    return vector;
}

void CHeaderCursorStack::Push(const CHeaderCursor& cursor, bool slice)
{
    if (m_depth == kMaxDepth)
        throw CInArchiveException();
    m_cursors[m_depth] = cursor;
    m_isSlice[m_depth] = slice;
    m_depth++;
}

bool CHeaderCursorStack::Pop()
{
    const CHeaderCursor& top = Top();
    // Whether the cursor was read to its end is taken before the entry is dropped.
    const bool readWhole = top.AtEnd();
    const UINT64 size = top.size;
    const bool slice = m_isSlice[m_depth - 1];
    m_depth--;
    // The parent moves past the slice's whole size even when the slice was not read to its end, so
    // reading resumes right after the slice.
    if (slice && m_depth != 0)
        Top().position += size;
    return readWhole;
}
