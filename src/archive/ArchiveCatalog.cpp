/*
 * Implements the catalog's resetting, the per-folder size lookups over its offset tables, and the
 * mapping of its status flags to error bits.
 */
#include "archive/ArchiveCatalog.h"

#include "archive/PropertyIds.h"

void CArchiveCatalog::ClearContents()
{
    // Leaves archiveStart, dataStart and the status flags alone so a failed Open can still report
    // why it failed.
    packedStreamCount = 0;
    packedStreamPositions.clear();
    folderCount = 0;
    folderCoderData.clear();
    folderCoderDataOffsets.clear();
    folderFirstPackedStream.clear();
    folderFirstCoderSize.clear();
    folderFinalCoder.clear();
    coderOutputSizes.clear();
    folderCrcs.Clear();
    folderItemCounts.clear();
    items.clear();
    names.clear();
    nameOffsets.clear();
    createdTimes.Clear();
    accessedTimes.Clear();
    modifiedTimes.Clear();
    startPositions.Clear();
    attributes.Clear();
    antiFlags.clear();
    folderFirstItem.clear();
    itemFolder.clear();
}

void CArchiveCatalog::Clear()
{
    ClearContents();
    archiveStart = 0;
    dataStart = 0;
    isArchive = false;
    headerError = false;
    unexpectedEnd = false;
    unsupportedFeatureWarning = false;
    unsupportedFeatureError = false;
}

UINT64 CArchiveCatalog::FolderPackedSize(UINT32 folder) const
{
    // With folderFirstPackedStream {0, 2, 3} and positions {0, 100, 250, 400}, folder 0 spans 250
    // bytes and folder 1 spans 150.
    return packedStreamPositions[folderFirstPackedStream[folder + 1]] -
           packedStreamPositions[folderFirstPackedStream[folder]];
}

UINT64 CArchiveCatalog::FolderOutputSize(UINT32 folder) const
{
    // A folder's coder sizes start at folderFirstCoderSize[folder]; adding the final coder's index
    // within the folder picks its entry.
    return coderOutputSizes[folderFirstCoderSize[folder] + folderFinalCoder[folder]];
}

UINT32 CArchiveCatalog::ErrorFlags() const
{
    UINT32 flags = 0;
    if (!isArchive)
        flags |= kErrorFlagIsNotArchive;
    if (headerError)
        flags |= kErrorFlagHeadersError;
    if (unexpectedEnd)
        flags |= kErrorFlagUnexpectedEnd;
    if (unsupportedFeatureError)
        flags |= kErrorFlagUnsupportedFeature;
    return flags;
}
