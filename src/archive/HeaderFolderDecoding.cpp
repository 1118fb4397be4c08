#include "archive/HeaderFolderDecoding.h"

#include "archive/DescribeFolder.h"
#include "decoding/FolderDecoder.h"

HRESULT DecodeHeaderFolder(IRandomReader* stream, UINT64 dataStart, const CArchiveCatalog& record,
                           UINT32 folderIndex, ISequentialWriter* output, bool* dataAfterEnd,
                           UINT64 memoryLimit)
{
    CFolderRecord folder;
    DescribeFolder(record, folderIndex, folder);
    CFolderSizes sizes;
    sizes.packedStreamPositions = &record.packedStreamPositions;
    sizes.firstPackedStream = record.folderFirstPackedStream[folderIndex];
    sizes.coderOutputSizes = &record.coderOutputSizes;
    sizes.firstCoderSize = record.folderFirstCoderSize[folderIndex];
    CFolderDecoder decoder;
    return decoder.DecodeFolder(stream, dataStart, folder, sizes, /*requestedSize=*/nullptr,
                                output, /*progress=*/nullptr, dataAfterEnd,
                                /*multithreading=*/false, /*threadCount=*/1, memoryLimit);
}
