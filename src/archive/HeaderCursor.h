// Reads the numbers of a 7z header from a byte range in memory.
#pragma once

#include <windows.h>

#include <vector>

// The little-endian number in the four bytes at `p`.
inline UINT32 LoadU32(const BYTE* p)
{
    return static_cast<UINT32>(p[0]) | (static_cast<UINT32>(p[1]) << 8) |
           (static_cast<UINT32>(p[2]) << 16) | (static_cast<UINT32>(p[3]) << 24);
}

// The little-endian number in the eight bytes at `p`.
inline UINT64 LoadU64(const BYTE* p)
{
    return LoadU32(p) | (static_cast<UINT64>(LoadU32(p + 4)) << 32);
}

// A defined vector as read: either every flag set, or the bits that were stored.
struct CDefinedVector {
    bool all = false;        // every element is defined; `bits` stays empty
    std::vector<bool> bits;  // one per element unless `all`
    UINT64 definedCount = 0;

    bool IsSet(size_t index) const { return all || bits[index]; }
};

// A read position in a byte range that it does not own. Every Take that finds too few bytes left
// throws NArchive::N7z::CInArchiveException; TakeCount also throws
// NArchive::N7z::CUnsupportedFeatureException for values above 0x7FFFFFFF.
struct CHeaderCursor {
    const BYTE* data = nullptr;
    UINT64 size = 0;
    UINT64 position = 0;  // never above size

    CHeaderCursor() = default;
    CHeaderCursor(const BYTE* bytes, UINT64 length) : data(bytes), size(length) {}

    UINT64 Remaining() const { return size - position; }
    bool AtEnd() const { return position == size; }

    BYTE TakeByte();
    // Returns the start of the next `count` bytes and moves past them.
    const BYTE* TakeBytes(UINT64 count);
    void Skip(UINT64 count) { TakeBytes(count); }
    UINT32 TakeU32();  // little-endian
    UINT64 TakeU64();  // little-endian
    // A 7z number: the first byte's leading one-bits count the bytes that follow (0 to 8), which
    // form a little-endian value; below 8 of them the first byte's remaining low bits are added
    // above them as the most significant part.
    UINT64 TakeNumber();
    // TakeNumber limited to 0x7FFFFFFF.
    UINT32 TakeCount();
    // Reads a size with TakeNumber and skips that many bytes.
    void SkipSized();
    // `count` flags, the first in the high bit of the first byte; the bytes they need must be
    // there.
    std::vector<bool> TakeBitVector(UINT64 count);
    // The all-defined byte (non-zero: every element), then, when it is 0, the bit vector.
    CDefinedVector TakeDefinedVector(UINT64 count);
};

// The cursors the header reader reads through, the current one on top: the next header, a
// decoded header or an additional stream, and slices of them. At most kMaxDepth deep: a Push
// beyond throws NArchive::N7z::CInArchiveException.
class CHeaderCursorStack {
public:
    static constexpr UINT32 kMaxDepth = 4;

    // The current cursor; only while the stack is not empty.
    CHeaderCursor& Top() { return m_cursors[m_depth - 1]; }
    // `slice`: the cursor covers the next bytes of the one below it, which moves past them when
    // it is popped.
    void Push(const CHeaderCursor& cursor, bool slice);
    // Removes the current cursor; false when it was not read to its end.
    bool Pop();

private:
    CHeaderCursor m_cursors[kMaxDepth];
    bool m_isSlice[kMaxDepth] = {};  // the cursor covers part of the one below it
    UINT32 m_depth = 0;              // the top entry is the current cursor
};
