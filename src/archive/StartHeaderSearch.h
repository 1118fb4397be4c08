// Finds the 32-byte 7z start header in a stream.
#pragma once

#include <windows.h>

#include "archive/SevenZipFormat.h"
#include "base/Interfaces.h"

// Searches `stream` forward from `startPosition`, where it stands now. `searchLimit` (optional)
// is how far after startPosition the archive may start; 0 allows only startPosition itself. A
// candidate holds the six signature bytes and the CRC-32 of its bytes 12 to 31 at its offset 8.
// S_OK: `startHeader` holds the 32 bytes, `*archiveStart` their offset, and the stream stands
// right behind them. S_FALSE: no start header within the limit. Read and seek failures are
// returned. Reads the limit plus 32 bytes at most, through one 32 KiB buffer.
HRESULT FindStartHeader(IRandomReader* stream, UINT64 startPosition, const UINT64* searchLimit,
                        BYTE* startHeader, UINT64* archiveStart);
