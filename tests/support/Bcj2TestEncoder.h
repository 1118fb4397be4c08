// A small BCJ2 encoder for tests and benchmarks: makes the edge cases no archive shows, and big
// inputs. Its own output is never the only proof for the decoder; the BCJ2 archives of
// libarchive's test suite are.
#pragma once

#include "support/Bcj2Fixtures.h"

namespace codectest {

// Splits x86 code into the four BCJ2 streams: every CALL/JMP/Jcc whose 32-bit displacement looks
// near (top byte 00 or FF) is converted, and every candidate opcode gets its flag in RC. Fills
// main, call, jump and rc.
CBcj2Streams EncodeBcj2(const CBytes& data);

}  // namespace codectest
