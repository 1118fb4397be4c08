// The exception for memory the program cannot do without.
#pragma once

// Thrown when an allocation that has no failure result fails (a property text, for one). It
// carries the fixed 8-bit text "out of memory"; the top-level handlers of the launcher and the
// extraction thread catch it with everything else and treat it as a failure.
struct COutOfMemory {
    const char* const text = "out of memory";
};
