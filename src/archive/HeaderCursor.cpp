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
