// The digest manifest linked into each installer. Its definition is generated per installer
// from the payload (tools/) and compiled with the program; the library only declares it.
//
// Entry i: an item path of kPathLengths[i] bytes starting at the sum of the lengths before it,
// and a 64-byte SHA-512 digest at offset i * 64. Every byte is stored masked as two arrays of
// the same size whose exclusive-or is the value, so the plain table never sits in the file.
#pragma once

#include <cstdint>

namespace NManifestData {

extern const int32_t kEntryCount;
extern const int32_t kPathLengths[];   // kEntryCount lengths
extern const uint8_t kPathBytesA[];    // sum of the lengths; path byte = A ^ B
extern const uint8_t kPathBytesB[];
extern const uint8_t kDigestBytesA[];  // kEntryCount * 64; digest byte = A ^ B
extern const uint8_t kDigestBytesB[];

}  // namespace NManifestData
