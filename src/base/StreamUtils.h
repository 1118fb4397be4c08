// Loops over Read and Write for callers that need a whole amount moved.
#pragma once

#include "base/Interfaces.h"

// Reads until *size bytes have come, a call delivers 0 bytes (the end), or a call returns
// anything other than S_OK. Each Read asks for at most 0x80000000 bytes. *size is in-out: the
// count wanted in, the count delivered out (also when a call failed). Returns that call's
// result, else S_OK; a short count with S_OK means the stream ended. `reader` is borrowed.
HRESULT ReadFully(ISequentialReader* reader, void* data, UINT64* size);

// ReadFully of exactly `size` bytes: its result when not S_OK, S_FALSE when the stream ended
// early, else S_OK.
HRESULT ReadExactly(ISequentialReader* reader, void* data, UINT64 size);

// Writes all `size` bytes, at most 0x80000000 per Write call. A result other than S_OK (a
// failure, or RESULT_WRITE_STOPPED) is returned at once; a call that accepts 0 bytes gives
// E_FAIL. `writer` is borrowed.
HRESULT WriteFully(ISequentialWriter* writer, const void* data, UINT64 size);
