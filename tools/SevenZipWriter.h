// Writes a payload as a 7z archive.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "PackingMethod.h"
#include "PayloadScanner.h"
#include "StreamCompressor.h"
#include "output/Sha512Digest.h"

// A file with data as the archive packed it.
struct CPackedFile {
    const CPayloadItem* m_item = nullptr;                  // borrowed from the written items
    std::array<uint8_t, CSha512Digest::kSize> m_digest{};  // SHA-512 of the bytes packed
};

// Figures of a written archive, for the builder's report and its manifest.
struct CArchiveSummary {
    uint64_t m_files = 0;         // items with data
    uint64_t m_emptyItems = 0;    // empty files and folders
    uint64_t m_folders = 0;       // 7z folders (solid blocks) holding the data
    uint64_t m_unpackedSize = 0;  // sum of the file sizes
    uint64_t m_archiveSize = 0;   // bytes of the archive file
    std::string m_layoutNote;     // "auto": what the x86 filter's sample gave, else empty
    // Each file with data, hashed in the read that packed it; in folder order.
    std::vector<CPackedFile> m_packedFiles;
};

class CSevenZipWriter {
public:
    CSevenZipWriter(const CPackingMethod& method, const CCompressionSettings& settings)
        : m_method(method), m_settings(settings)
    {
    }

    // Writes items (as ScanPayload gives them) into a new archive at path: start header, packed
    // streams of every folder in order, then the header (encoded with LZMA unless the method asks
    // for a plain one). Files with data are grouped into folders by the method; empty files and
    // folders are stored as items without data. Every file has its CRC-32; a folder holding an
    // encoded header has its own. An item list without entries gives the empty archive (a start
    // header that points at no header). The "auto" layout encodes its folders several at a time
    // into scratch files beside path ("PATH.folderN", removed again). Returns false with a reason
    // in error.
    bool Write(const std::vector<CPayloadItem>& items, const std::filesystem::path& path,
               CArchiveSummary& summary, std::string& error);

private:
    CPackingMethod m_method;
    CCompressionSettings m_settings;
};
