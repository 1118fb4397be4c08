// The contents of several payload files one after another: the input of one 7z folder.
#pragma once

#include <array>
#include <fstream>
#include <memory>
#include <vector>

#include "ByteSource.h"
#include "PayloadScanner.h"
#include "output/Sha512Digest.h"

// Each byte is read once: the CRC-32 the archive stores and the SHA-512 the manifest lists come
// from the same read that feeds the compressor, so the installer lists what it packs even when a
// file changes while the build runs.
class CFileSequenceSource : public IByteSource {
public:
    // Borrows the items, which must outlive the source; each must be a file.
    explicit CFileSequenceSource(std::vector<const CPayloadItem*> files);

    // Fails when a file cannot be opened or read, when its length differs from the length seen
    // while scanning (the file changed while the archive was being written), or when SHA-512
    // fails.
    bool Read(uint8_t* data, size_t size, size_t& got, std::string& error) override;

    // CRC-32 of each file, in file order; complete once Read has reported the end.
    const std::vector<uint32_t>& Crcs() const { return m_crcs; }
    // SHA-512 of each file, in file order; complete once Read has reported the end.
    const std::vector<std::array<uint8_t, CSha512Digest::kSize>>& Digests() const
    {
        return m_digests;
    }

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
    std::unique_ptr<CSha512Digest> m_currentDigest;  // running over the current file
    uint64_t m_totalSize = 0;                        // sum of the scanned sizes
    std::vector<uint32_t> m_crcs;
    std::vector<std::array<uint8_t, CSha512Digest::kSize>> m_digests;
};
