// The four BCJ2 streams of the BCJ2 archives of libarchive's test suite, taken out of the
// archives by their known layout until the 7z reader can find them itself.
#pragma once

#include "support/CodecTestData.h"

namespace codectest {

// What every BCJ2 archive of the suite holds: one file "x86exe" (as bsdtar extracts it).
constexpr size_t kBcj2FixtureSize = 27328;
constexpr uint32_t kBcj2FixtureCrc = 0x95927D3D;

struct CBcj2Streams {
    CBytes main;
    CBytes call;
    CBytes jump;
    CBytes rc;
    CBytes packedMain;  // MAIN as stored in the archive (LZMA2 for the "lzma2" archive)
};

// Fills `streams` from the archive `name` (one of the test_read_format_7zip_bcj2_*.7z files
// under tests/fixtures/libarchive); streams stored with LZMA are unpacked with liblzma. False
// when the file is missing or does not look as expected.
bool LoadBcj2Fixture(const char* name, CBcj2Streams* streams);

}  // namespace codectest
