#include "output/DigestManifest.h"

#include <cstdint>

#include "output/ManifestData.h"
#include "output/Sha512Digest.h"

namespace {

// Unmasks the path of one entry byte by byte while comparing, so not even one plain path is
// kept in memory.
bool PathEquals(const wchar_t* itemPath, uint64_t offset, uint32_t length)
{
    for (uint32_t i = 0; i < length; i++) {
        const uint8_t value =
            NManifestData::kPathBytesA[offset + i] ^ NManifestData::kPathBytesB[offset + i];
        if (itemPath[i] != value || itemPath[i] == 0)
            return false;
    }
    return itemPath[length] == 0;
}

}  // namespace

CByteVector FindExpectedDigest(const wchar_t* itemPath)
{
    CByteVector digest;
    uint64_t offset = 0;
    for (int32_t entry = 0; entry < NManifestData::kEntryCount; entry++) {
        const int32_t length = NManifestData::kPathLengths[entry];
        // The generator never writes one; the entries after it could not be located.
        if (length < 0)
            return digest;
        if (PathEquals(itemPath, offset, static_cast<uint32_t>(length))) {
            const uint64_t start = static_cast<uint64_t>(entry) * CSha512Digest::kSize;
            for (uint32_t i = 0; i < CSha512Digest::kSize; i++)
                digest.Add(NManifestData::kDigestBytesA[start + i] ^
                           NManifestData::kDigestBytesB[start + i]);
            return digest;
        }
        offset += static_cast<uint32_t>(length);
    }
    return digest;
}
