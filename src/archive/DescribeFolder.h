// Parses one folder's stored coder description for the folder decoder.
#pragma once

#include "archive/ArchiveCatalog.h"
#include "decoding/FolderRecord.h"

// Fills `folder` from the description of folder `folderIndex` (below catalog.folderCount) in
// catalog.folderCoderData; the final coder comes from catalog.folderFinalCoder. Throws
// NArchive::N7z::CUnsupportedFeatureException or NArchive::N7z::CInArchiveException
// (HeaderExceptions.h) for a description it cannot use, or the int kFolderDescriptionEndCode
// when the description does not end exactly at the next folder's offset. Descriptions that
// ReadCatalog accepted never throw.
void DescribeFolder(const CArchiveCatalog& catalog, UINT32 folderIndex, CFolderRecord& folder);
