#include "archive/HeaderFolderDecoding.h"

HRESULT DecodeHeaderFolder(IRandomReader* /*stream*/, UINT64 /*dataStart*/,
                           const CArchiveCatalog& /*record*/, UINT32 /*folderIndex*/,
                           ISequentialWriter* /*output*/, bool* dataAfterEnd)
{
    // Until the folder decoder is part of the program, encoded headers count as a method
    // without codec.
    *dataAfterEnd = false;
    return E_NOTIMPL;
}
