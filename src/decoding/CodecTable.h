// The codec table: one constant record per codec, appended in a fixed order by static
// initialisers before WinMain, and looked up by method ID when a folder's coders are made.
#pragma once

#include <windows.h>

#include "base/Interfaces.h"

// Makes a new coding object with no reference taken (the caller's first AddRef owns it), or
// returns null when memory runs out. For a codec flagged as a filter the object is an
// IBufferFilter; otherwise an IStreamCoder (one stream) or an IMultiStreamCoder (several).
using FCreateCoder = IUnknown* (*)();

// One codec. Constant for the program's lifetime; the table keeps its address.
struct CCodecEntry {
    FCreateCoder createDecoder;  // null: the codec cannot decode
    FCreateCoder createEncoder;  // null: the codec cannot encode; never called by this program
    UINT64 methodId;             // the ID a 7z folder names for this coder
    const char* name;            // display name
    UINT32 streamCount;          // input streams of the decoder; 1 for single-stream coders
    BOOL isFilter;               // the object is an IBufferFilter to wrap in a filter adapter
};

// Room for this many codecs; further registrations are ignored without a message.
constexpr UINT32 kCodecTableCapacity = 64;

// Appends `entry` (not null, never freed) when the table has room; otherwise does nothing. Only
// static initialisers call it, on the main thread, before anything reads the table.
void RegisterCodec(const CCodecEntry* entry);

// Number of registered codecs.
UINT32 CodecCount();

// The codec at `index` (below CodecCount()), in registration order.
const CCodecEntry& CodecAt(UINT32 index);

// The index of the first codec, in registration order, whose method ID is `methodId` and whose
// creating function for the wanted direction (`decoding` true: the decoder) is present; -1 when
// there is none.
int FindCodec(UINT64 methodId, bool decoding);
