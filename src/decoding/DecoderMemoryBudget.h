// What the coders of one extraction may take, from the largest dictionary the installer's
// archive was made with.
#pragma once

#include <windows.h>

// Buffers of one folder's decoding besides its dictionaries: per LZMA or LZMA2 coder a read
// buffer (256 KiB), an output step (512 KiB) and liblzma's state (64 KiB); BCJ2's five stream
// buffers (256 KiB each); a filter's two buffers (1 MiB each); the output stage (4 MiB); the
// copy coder's buffer (128 KiB). A BCJ2 folder, the costliest the builder writes, adds up to
// about 9 MiB; the rest is headroom for the bond pipes' pages.
constexpr UINT64 kFolderFixedNeeds = 16 << 20;

// The memory budget of the coders of one extraction whose archive's largest coder dictionary is
// `dictionary`, on `threadCount` processors (at least 1):
//
//   threadCount * (kFolderFixedNeeds + max(3 * dictionary, Lzma2ThreadMemory(dictionary)))
//
// Each processor decodes one folder at a time (a lane), or is one decoding thread of a folder's
// LZMA2 stream: a lane's folder holds at most three dictionaries (BCJ2's main, call and jump
// streams, each packed with LZMA) and its fixed buffers; an LZMA2 decoding thread holds its
// packed and unpacked block of four dictionaries (Lzma2ThreadMemory). Folders decoded side by
// side share the budget and the LZMA2 decoder takes no more threads than it leaves room for, so
// an archive made as recorded decodes at full speed within it and an archive whose coders need
// more is refused before the memory is taken. Saturates instead of overflowing.
UINT64 DecoderMemoryBudget(UINT64 dictionary, UINT32 threadCount);
