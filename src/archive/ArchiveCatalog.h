// The parsed 7z header: packed streams, folders, items and the status of the reading.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

// One item of the archive.
struct CItemRecord {
    UINT64 size = 0;           // unpacked size; 0 for items without data
    UINT32 crc = 0;            // valid when crcDefined
    bool hasData = false;      // the bytes come from a folder
    bool isDirectory = false;  // only items without data can be directories
    bool crcDefined = false;
};

// A list of values of which only some are defined. Empty lists mean no element has the value;
// otherwise `defined` and `values` have the same length.
template <class T>
struct CDefinedList {
    std::vector<bool> defined;
    std::vector<T> values;  // 0 where not defined

    bool IsDefined(size_t index) const { return index < defined.size() && defined[index]; }
    void Clear()
    {
        defined.clear();
        values.clear();
    }
};

// What the header reader read; the 7z handler owns it from Open to Close. Positions and sizes are
// exactly as stored; the reader checked the relations noted below.
struct CArchiveCatalog {
    static constexpr UINT32 kNoFolder = 0xFFFFFFFF;

    UINT32 packedStreamCount = 0;
    // packedStreamCount + 1 offsets relative to dataStart; the first is 0, the last the end of
    // packed data; never decreasing. Empty when there are neither packed streams nor folders.
    std::vector<UINT64> packedStreamPositions;

    UINT32 folderCount = 0;
    std::vector<BYTE> folderCoderData;            // the folders' coder descriptions as stored
    std::vector<UINT64> folderCoderDataOffsets;   // folderCount + 1; the last is the end
    std::vector<UINT32> folderFirstPackedStream;  // folderCount + 1; the last is the total
    std::vector<UINT32> folderFirstCoderSize;     // folderCount + 1; the last is the total
    std::vector<UINT8> folderFinalCoder;          // per folder, within the folder
    std::vector<UINT64> coderOutputSizes;         // per coder of all folders, in order
    CDefinedList<UINT32> folderCrcs;              // CRC-32 of a folder's whole output
    std::vector<UINT32> folderItemCounts;         // items with data per folder

    std::vector<CItemRecord> items;
    std::vector<wchar_t> names;         // every name followed by a 0 unit
    std::vector<UINT64> nameOffsets;    // in units; item count + 1 entries, or empty (no names)
    CDefinedList<UINT64> createdTimes;  // FILETIME values
    CDefinedList<UINT64> accessedTimes;
    CDefinedList<UINT64> modifiedTimes;
    CDefinedList<UINT64> startPositions;
    CDefinedList<UINT32> attributes;      // Windows file attributes
    std::vector<bool> antiFlags;          // empty, or one per item
    std::vector<UINT32> folderFirstItem;  // per folder: catalog index of its first item
    std::vector<UINT32> itemFolder;       // per item: its folder, or kNoFolder

    UINT64 archiveStart = 0;  // absolute offset of the start header
    UINT64 dataStart = 0;     // absolute offset of packed stream position 0

    bool isArchive = false;  // the start header was acceptable
    bool headerError = false;
    bool unexpectedEnd = false;
    bool unsupportedFeatureWarning = false;
    bool unsupportedFeatureError = false;

    // Empties every list and clears every flag and offset.
    void Clear();
    // Empties the lists but keeps the five status flags and the two offsets.
    void ClearContents();

    UINT32 ItemCount() const { return static_cast<UINT32>(items.size()); }
    // position[first packed stream of the next folder] - position[its own first]. `folder` must
    // be below folderCount.
    UINT64 FolderPackedSize(UINT32 folder) const;
    // The output size of the folder's final coder.
    UINT64 FolderOutputSize(UINT32 folder) const;
    // The anti list is not empty and the item's flag is set.
    bool IsAntiItem(UINT32 item) const { return item < antiFlags.size() && antiFlags[item]; }
    // The error bits of kpidErrorFlags (PropertyIds.h) that the flags above give.
    UINT32 ErrorFlags() const;
};
