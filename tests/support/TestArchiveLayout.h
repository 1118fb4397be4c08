// A small reader of 7z headers for the decoding tests: finds the folders of an archive made by
// another writer, so that the folder decoder can be run on them without the archive reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "decoding/FolderDecoder.h"
#include "decoding/FolderRecord.h"

// The folders of one archive's main streams, with what is needed to decode and check them. An
// encoded header is decoded with a CFolderDecoder the way the header reader does it.
class CTestArchiveLayout {
public:
    struct CFolder {
        CFolderRecord record;
        bool crcDefined = false;
        uint32_t crc = 0;
        std::vector<uint64_t> itemSizes;  // the folder's items with data, in order
        std::vector<bool> itemCrcDefined;
        std::vector<uint32_t> itemCrcs;
    };

    // Reads the archive `data` (a whole 7z file). False with a reason in Error() when the
    // archive uses something this reader does not know.
    bool Parse(const std::vector<uint8_t>& data);

    const std::string& Error() const { return m_error; }
    uint64_t DataStart() const { return m_dataStart; }
    const std::vector<CFolder>& Folders() const { return m_folders; }
    // The sizes for folder `index`, pointing into this object.
    CFolderSizes SizesOf(size_t index) const;
    uint64_t FolderSize(size_t index) const;
    // Checks `output`, the whole output of folder `index`, against the folder's CRC and its
    // items' CRCs; false with a reason in Error() on a mismatch.
    bool CheckOutput(size_t index, const std::vector<uint8_t>& output);

private:
    struct CStreams {
        uint64_t packPosition = 0;
        std::vector<uint64_t> packPositions;  // count + 1
        std::vector<CFolder> folders;
        std::vector<uint32_t> firstPackStream;
        std::vector<uint32_t> firstCoderSize;
        std::vector<uint64_t> coderSizes;
    };

    bool ReadStreams(const uint8_t* data, size_t size, size_t& pos, CStreams& streams);
    bool ReadFolder(const uint8_t* data, size_t size, size_t& pos, CFolder& folder);
    bool ReadSubStreams(const uint8_t* data, size_t size, size_t& pos, CStreams& streams);
    bool Fail(const char* reason);

    std::string m_error;
    uint64_t m_dataStart = 0;
    std::vector<CFolder> m_folders;
    std::vector<uint64_t> m_packPositions;
    std::vector<uint32_t> m_firstPackStream;
    std::vector<uint32_t> m_firstCoderSize;
    std::vector<uint64_t> m_coderSizes;
};
