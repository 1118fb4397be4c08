// What a 7z archive's header says about its folders and items, for inspection: folders with
// their coder methods and sizes, item counts and sizes. Reads plain headers and headers packed
// with LZMA or LZMA2 (through liblzma).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct CArchiveFolder {
    std::vector<std::string> m_methods;  // coder names, first coder first (e.g. "LZMA2", "BCJ")
    uint64_t m_packedSize = 0;           // of all its packed streams
    uint64_t m_unpackedSize = 0;         // of its final output
    uint64_t m_largestDictionary = 0;    // of its coders (CoderDictionarySize); 0: none has one
};

struct CArchiveLayout {
    std::vector<CArchiveFolder> m_folders;
    bool m_encodedHeader = false;
    uint64_t m_files = 0;  // items with data or empty files
    uint64_t m_emptyFiles = 0;
    uint64_t m_directories = 0;
    uint64_t m_unpackedSize = 0;       // sum of the files' sizes
    uint64_t m_archiveSize = 0;        // start header to the end of the next header
    uint64_t m_largestDictionary = 0;  // of all the folders' coders (the header's not counted)
};

// Reads the layout of the archive whose start header is at offset start of the open file
// data (bytes fetched through read). Returns false with a reason in error.
class IArchiveBytes {
public:
    virtual ~IArchiveBytes() = default;
    // Reads size bytes at offset into out; false when they are not all there.
    virtual bool ReadAt(uint64_t offset, uint8_t* out, size_t size) = 0;
};

// The bytes of a file on disk.
class CFileArchiveBytes : public IArchiveBytes {
public:
    explicit CFileArchiveBytes(const std::filesystem::path& path);
    bool ReadAt(uint64_t offset, uint8_t* out, size_t size) override;

private:
    std::ifstream m_file;
};

bool ReadArchiveLayout(IArchiveBytes& file, uint64_t start, CArchiveLayout& layout,
                       std::string& error);
// The same for the archive that starts at `start` of the file at `path`.
bool ReadArchiveLayoutOfFile(const std::filesystem::path& path, uint64_t start,
                             CArchiveLayout& layout, std::string& error);

// The dictionary a coder's decoder holds, from its method ID and properties as the folder
// stores them: LZMA's from its five property bytes, LZMA2's from its one; 0 for every other
// method and for properties of another length.
uint64_t CoderDictionarySize(const std::vector<uint8_t>& id,
                             const std::vector<uint8_t>& properties);

// The name of a coder method id as the archive stores it (bytes, big-endian), e.g. "LZMA2".
std::string MethodName(const std::vector<uint8_t>& id);
