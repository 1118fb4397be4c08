// The header reader's way to the folder decoder.
#pragma once

#include "archive/ArchiveCatalog.h"
#include "base/Interfaces.h"

// Decodes folder `folderIndex` of `record` whole into `output`, reading packed data from
// `dataStart` in `stream`: no requested size, no progress, one thread, coders within
// `memoryLimit` bytes. *dataAfterEnd is set when a coder left input unconsumed. Results are the
// folder decoder's; E_NOTIMPL for a method without codec, E_OUTOFMEMORY for coders that would
// need more than the limit. Everything is borrowed.
HRESULT DecodeHeaderFolder(IRandomReader* stream, UINT64 dataStart, const CArchiveCatalog& record,
                           UINT32 folderIndex, ISequentialWriter* output, bool* dataAfterEnd,
                           UINT64 memoryLimit);
