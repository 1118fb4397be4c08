#include "archive/StartHeaderSearch.h"

#include <cstring>
#include <memory>

#include "archive/Crc32.h"
#include "archive/HeaderCursor.h"
#include "archive/Registration.h"
#include "base/StreamUtils.h"

using namespace NArchive::N7z;

namespace {

constexpr UINT32 kBufferSize = 0x8000;

// The signature comes from the format's registration, never from a constant here, so that the
// program's own code holds no copy of it to be found when the program searches itself.
bool HasSignature(const BYTE* p, const BYTE* signature)
{
    for (UINT32 i = 0; i < kSignatureSize; i++) {
        if (p[i] != signature[i])
            return false;
    }
    return true;
}

bool HasStartHeaderCrc(const BYTE* p)
{
    return Crc32(p + kNextHeaderOffsetAt, kStartHeaderCrcSize) == LoadU32(p + kStartHeaderCrcAt);
}

}  // namespace

HRESULT FindStartHeader(IRandomReader* stream, UINT64 startPosition, const UINT64* searchLimit,
                        BYTE* startHeader, UINT64* archiveStart)
{
    const BYTE* signature = SevenZipSignature();
    std::unique_ptr<BYTE[]> buffer(new BYTE[kBufferSize]);
    BYTE* data = buffer.get();
    RETURN_IF_NOT_OK(ReadExactly(stream, data, kStartHeaderSize));
    if (HasSignature(data, signature) && HasStartHeaderCrc(data)) {
        std::memcpy(startHeader, data, kStartHeaderSize);
        *archiveStart = startPosition;
        return S_OK;
    }
    if (searchLimit != nullptr && *searchLimit == 0)
        return S_FALSE;

    // The first 32 bytes of the buffer always hold the 32 bytes before the newly read ones, so
    // that a start header crossing two reads is seen whole.
    UINT64 scanned = 0;
    for (;;) {
        UINT32 wanted = kBufferSize - kStartHeaderSize;
        if (searchLimit != nullptr && *searchLimit - scanned < wanted)
            wanted = static_cast<UINT32>(*searchLimit - scanned);
        if (wanted == 0)
            return S_FALSE;
        UINT32 count = 0;
        const HRESULT result = stream->Read(data + kStartHeaderSize, wanted, &count);
        if (FAILED(result))
            return result;
        if (count == 0)
            return S_FALSE;
        for (UINT32 p = 1; p <= count; p++) {
            const BYTE* candidate = data + p;
            if (candidate[0] != signature[0] || !HasSignature(candidate, signature) ||
                !HasStartHeaderCrc(candidate))
                continue;
            std::memcpy(startHeader, candidate, kStartHeaderSize);
            *archiveStart = startPosition + scanned + p;
            return stream->Seek(static_cast<INT64>(*archiveStart + kStartHeaderSize),
                                /*origin=*/0, nullptr);
        }
        scanned += count;
        std::memmove(data, data + count, kStartHeaderSize);
    }
}
