#include "output/DigestManifest.h"

#include "output/ManifestData.h"
#include "output/Sha512Digest.h"

namespace {

uint8_t PathByte(uint64_t position)
{
    return NManifestData::kPathBytesA[position] ^ NManifestData::kPathBytesB[position];
}

uint32_t PathLength(uint32_t entry)
{
    return static_cast<uint32_t>(NManifestData::kPathLengths[entry]);
}

// Compares the path of one entry with `itemPath`, unmasking byte by byte, so not even one plain
// path is kept in memory.
bool PathEquals(const wchar_t* itemPath, uint64_t offset, uint32_t length)
{
    for (uint32_t i = 0; i < length; i++) {
        if (itemPath[i] == 0 || itemPath[i] != PathByte(offset + i))
            return false;
    }
    return itemPath[length] == 0;
}

}  // namespace

uint32_t ManifestEntryCount()
{
    // A negative length (the generator never writes one) leaves that entry and every entry after
    // it without a place.
    int32_t count = 0;
    while (count < NManifestData::kEntryCount && NManifestData::kPathLengths[count] >= 0)
        count++;
    return static_cast<uint32_t>(count);
}

bool FindManifestEntry(const wchar_t* itemPath, uint32_t& entryIndex, CByteVector& digest)
{
    const uint32_t count = ManifestEntryCount();
    uint64_t offset = 0;
    for (uint32_t entry = 0; entry < count; entry++) {
        const uint32_t length = PathLength(entry);
        if (PathEquals(itemPath, offset, length)) {
            const uint64_t start = static_cast<uint64_t>(entry) * CSha512Digest::kSize;
            CByteVector found;
            for (uint32_t i = 0; i < CSha512Digest::kSize; i++)
                found.Add(NManifestData::kDigestBytesA[start + i] ^
                          NManifestData::kDigestBytesB[start + i]);
            digest = found;
            entryIndex = entry;
            return true;
        }
        offset += length;
    }
    return false;
}

bool IsFirstEntryForItsPath(uint32_t entryIndex)
{
    if (entryIndex >= ManifestEntryCount())
        return false;
    uint64_t target = 0;
    for (uint32_t entry = 0; entry < entryIndex; entry++)
        target += PathLength(entry);
    const uint32_t length = PathLength(entryIndex);

    uint64_t offset = 0;
    for (uint32_t entry = 0; entry < entryIndex; entry++) {
        if (PathLength(entry) == length) {
            uint32_t i = 0;
            while (i < length && PathByte(offset + i) == PathByte(target + i))
                i++;
            if (i == length)
                return false;
        }
        offset += PathLength(entry);
    }
    return true;
}

CByteVector FindExpectedDigest(const wchar_t* itemPath)
{
    uint32_t entryIndex = 0;
    CByteVector digest;
    FindManifestEntry(itemPath, entryIndex, digest);
    return digest;
}
