// The contents of several payload files one after another: the input of one 7z folder.
#pragma once

#include <fstream>
#include <vector>

#include "ByteSource.h"
#include "PayloadScanner.h"

class CFileSequenceSource : public IByteSource {
public:
    // Borrows the items, which must outlive the source; each must be a file.
    explicit CFileSequenceSource(std::vector<const CPayloadItem*> files);

    // Fails when a file cannot be opened or read, or when its length differs from the length
    // seen while scanning (the file changed while the archive was being written).
    bool Read(uint8_t* data, size_t size, size_t& got, std::string& error) override;

    // CRC-32 of each file, in file order; complete once Read has reported the end.
    const std::vector<uint32_t>& Crcs() const { return m_crcs; }

    // The sum of the sizes seen while scanning: the length the stream will have.
    uint64_t TotalSize() const { return m_totalSize; }

private:
    bool OpenNext(std::string& error);

    std::vector<const CPayloadItem*> m_files;
    size_t m_next = 0;        // index of the file to open next
    std::ifstream m_current;  // open while a file is being read
    bool m_hasCurrent = false;
    uint64_t m_currentRead = 0;  // bytes read from the current file
    uint32_t m_currentCrc = 0;
    uint64_t m_totalSize = 0;  // sum of the scanned sizes
    std::vector<uint32_t> m_crcs;
};
