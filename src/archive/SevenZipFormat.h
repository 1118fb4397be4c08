// The 7z format's vocabulary: the signature, the start header's layout, the property IDs of the
// header, the coder flag bits and the method IDs. The reader, the host-side builder (tools/) and
// the tests spell the format from here; plain constants without Windows types, so that every one
// of them compiles it.
#pragma once

#include <cstdint>

#include "decoding/MethodIds.h"

namespace NArchive::N7z {

// The six bytes every archive starts with. The program itself never holds them as they are (see
// SevenZipSignature): it searches its own file for an appended archive and must not find them in
// its code or data.
inline constexpr uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr uint32_t kSignatureSize = 6;
// The version that follows the signature: the major number must be 0; writers store 0.4.
constexpr uint8_t kMajorVersion = 0;
constexpr uint8_t kMinorVersion = 4;

// The start header: 32 bytes at the archive's start, little-endian numbers. Its CRC-32 covers
// the 20 bytes from kNextHeaderOffsetAt; the next header's offset counts from its end.
constexpr uint32_t kStartHeaderSize = 32;
constexpr uint32_t kMajorVersionAt = 6;
constexpr uint32_t kMinorVersionAt = 7;
constexpr uint32_t kStartHeaderCrcAt = 8;     // UINT32
constexpr uint32_t kNextHeaderOffsetAt = 12;  // UINT64
constexpr uint32_t kNextHeaderSizeAt = 20;    // UINT64
constexpr uint32_t kNextHeaderCrcAt = 28;     // UINT32
constexpr uint32_t kStartHeaderCrcSize = kStartHeaderSize - kNextHeaderOffsetAt;

// Property IDs: the byte (a number, in principle) that opens each part of the header.
enum EHeaderId : uint8_t {
    kEnd = 0,
    kHeader = 1,
    kArchiveProperties = 2,
    kAdditionalStreams = 3,
    kMainStreams = 4,
    kItems = 5,
    kPackInfo = 6,
    kUnpackInfo = 7,
    kSubstreamsInfo = 8,
    kSizes = 9,
    kCrcs = 10,
    kFolders = 11,
    kCoderOutputSizes = 12,
    kFolderItemCounts = 13,
    kEmptyStreams = 14,
    kEmptyFiles = 15,
    kAntiItems = 16,
    kNames = 17,
    kCreatedTimes = 18,
    kAccessedTimes = 19,
    kModifiedTimes = 20,
    kAttributes = 21,
    kComment = 22,
    kEncodedHeader = 23,
    kStartPositions = 24,
    kFiller = 25,
};

// The byte before a vector of CRCs, times or attributes: non-zero (writers store 1) when every
// element is present and no bit vector follows. The byte after it, or after the folder count:
// 0 when the data follows in place rather than in an additional stream.
constexpr uint8_t kAllDefined = 1;
constexpr uint8_t kNotExternal = 0;

// The flags byte that opens each coder of a folder description.
constexpr uint8_t kCoderIdSizeMask = 0x0F;     // bytes of the method ID that follows
constexpr uint8_t kCoderIsComplex = 0x10;      // input and output counts follow (else 1 and 1)
constexpr uint8_t kCoderHasProperties = 0x20;  // a size and the coder's property bytes follow
constexpr uint8_t kCoderReservedBits = 0xC0;   // alternative methods and a reserved bit: unused
constexpr uint32_t kMaxMethodIdSize = 8;

}  // namespace NArchive::N7z
