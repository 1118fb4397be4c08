// The registration table of archive format handlers, and the 7z format's entry in it. A static
// initialiser fills it before WinMain, as the codec table of decoding/CodecTable.h is filled;
// afterwards both are only read, so no locks are needed.
#pragma once

#include <windows.h>

#include "archive/ArchiveInterfaces.h"

// Makes a new handler object with a reference count of 0 (the caller takes the first reference).
// May throw when memory runs out.
using CreateHandlerFunction = IArchiveHandler* (*)();

// One constant record per format handler.
struct CFormatEntry {
    UINT16 flags;
    UINT8 formatId;
    UINT8 signatureSize;
    UINT16 signatureOffset;
    const BYTE* signature;
    const char* name;
    const char* extensions;            // separated by blanks
    const char* additionalExtensions;  // may be null
    CreateHandlerFunction createHandler;
    void (*reservedFunction1)();  // null here; never called by this program
    void (*reservedFunction2)();  // null here; never called by this program
};

// A fixed table of up to kCapacity record pointers. Zero-initialised, so it is empty before any
// dynamic initialiser runs.
template <class TEntry>
struct CRegistrationTable {
    static constexpr UINT32 kCapacity = 64;

    const TEntry* entries[kCapacity];
    UINT32 count;

    // Appends `entry` while there is room; a registration beyond the capacity is ignored.
    void Add(const TEntry* entry)
    {
        if (count < kCapacity)
            entries[count++] = entry;
    }
};

// Appends `entry` (never freed) to the handler table when it has room. Only static initialisers
// call it.
void RegisterFormat(const CFormatEntry* entry);

// The handler table as filled at start-up.
const CRegistrationTable<CFormatEntry>& RegisteredFormats();

// The six bytes of the 7z signature as the 7z format registered them (corrected at start-up).
const BYTE* SevenZipSignature();
