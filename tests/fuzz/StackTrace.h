// Return addresses of a thread's stack, written so that scripts/fuzz can name the functions.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// The caller's stack without the innermost `skip` frames, as "0x..." addresses separated by
// spaces. Allocates nothing (safe inside the allocation hooks); at most 32 frames.
void CaptureStack(unsigned skip, char* out, size_t outSize);

// The stack of the thread whose registers `context` holds (an exception's, or a suspended
// thread's), walked with the program's unwind tables.
std::string StackOfContext(const CONTEXT& context);
// The same into a fixed buffer, allocating nothing (for a crash handler, or while another thread
// is suspended).
void StackOfContextInto(const CONTEXT& context, char* out, size_t outSize);

// Where the program's image was loaded, for turning the addresses above into file addresses.
uint64_t ImageLoadAddress();
