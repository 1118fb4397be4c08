// The manifest of a program built without a payload: no item passes verification.
#include "output/ManifestData.h"

namespace NManifestData {

const int32_t kEntryCount = 0;
const int32_t kPathLengths[1] = {0};
const uint8_t kPathBytesA[1] = {0};
const uint8_t kPathBytesB[1] = {0};
const uint8_t kDigestBytesA[1] = {0};
const uint8_t kDigestBytesB[1] = {0};

}  // namespace NManifestData
