// Redirecting the harness program's own imports, so that it can watch and steer what the
// extraction code asks of Windows and the C run time without a seam in that code.
#pragma once

#include <windows.h>

// Replaces the import `function` of `module` (matched without case) in the import table of the
// running program with `replacement`; `original` gets what the table held. False when the
// program does not import it. Call before any other thread runs.
bool PatchImport(const char* module, const char* function, void* replacement, void** original);
