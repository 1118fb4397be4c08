// The exception for memory the program cannot do without, and the result for any lack of memory.
#pragma once

#include <windows.h>

#include <new>

// Thrown when an allocation that has no failure result fails (a property text, for one). It
// carries the fixed 8-bit text "out of memory"; the top-level handlers of the launcher and the
// extraction thread catch it with everything else and treat it as a failure.
struct COutOfMemory {
    const char* const text = "out of memory";
};

// Only inside a catch block: the result for the exception being handled. E_OUTOFMEMORY for a
// lack of memory (std::bad_alloc from the C++ library or COutOfMemory), E_FAIL for anything
// else, so that a run that ran out of memory says so.
inline HRESULT ResultOfCaughtException()
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const COutOfMemory&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}
