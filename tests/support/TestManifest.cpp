// The digest manifest linked into the test programs: tests that check verification make their
// own files with these paths and contents.
#include "output/ManifestData.h"

namespace NManifestData {

const int32_t kEntryCount = 0;
const int32_t kPathLengths[1] = {0};
const uint8_t kPathBytesA[1] = {0};
const uint8_t kPathBytesB[1] = {0};
const uint8_t kDigestBytesA[1] = {0};
const uint8_t kDigestBytesB[1] = {0};

}  // namespace NManifestData
