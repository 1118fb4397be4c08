/*
 * Describes one folder of a catalog with DescribeFolder, lends the decode request the catalog's
 * packed-stream positions and coder output sizes together with this folder's first index into
 * each, and runs a CFolderDecoder on it.
 */
#include "archive/HeaderFolderDecoding.h"

#include "archive/DescribeFolder.h"
#include "decoding/FolderDecoder.h"

HRESULT DecodeHeaderFolder(IRandomReader* stream, UINT64 dataStart, const CArchiveCatalog& record,
                           UINT32 folderIndex, ISequentialWriter* output, bool* dataAfterEnd,
                           UINT64 memoryLimit)
{
    CFolderRecord folder;
    DescribeFolder(record, folderIndex, folder);
    CFolderDecodeRequest request;
    request.input = stream;
    request.dataStart = dataStart;
    request.folder = &folder;
    request.sizes.packedStreamPositions = &record.packedStreamPositions;
    // Both arrays stay the caller's, so the record must outlive the decode.
    request.sizes.firstPackedStream = record.folderFirstPackedStream[folderIndex];
    request.sizes.coderOutputSizes = &record.coderOutputSizes;
    request.sizes.firstCoderSize = record.folderFirstCoderSize[folderIndex];
    request.output = output;
    request.memoryLimit = memoryLimit;
    CFolderDecoder decoder;
    return decoder.DecodeFolder(request, dataAfterEnd);
}
