// A PE32+ image as the loader mapped it into this process: its headers, its sections and where
// each one's bytes came from in the file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

// One section of the image, from its header in the mapped image.
struct CImageSection {
    char name[IMAGE_SIZEOF_SHORT_NAME + 1] = {};  // zero-terminated
    uint32_t rva = 0;              // where the section starts, relative to the image base
    uint32_t virtualSize = 0;      // its size in memory
    uint32_t fileOffset = 0;       // where its raw data starts in the file
    uint32_t rawSize = 0;          // the size of its raw data in the file
    uint32_t characteristics = 0;  // IMAGE_SCN_*

    bool IsWritable() const { return (characteristics & IMAGE_SCN_MEM_WRITE) != 0; }
    // How many of the raw bytes the loader copied into memory: the raw size cut at the size in
    // memory (a virtual size of 0 stands for the raw size). The rest of the section in memory
    // is zeros, and raw bytes past it are never mapped.
    uint32_t MappedRawSize() const;
};

// A read-only view of the image mapped at a base address. Everything is read from memory; the
// loader has checked the headers, and Attach checks again that every extent lies inside the
// mapped image before anything relies on it. Not copyable; used by one thread at a time.
class CMappedImage {
public:
    CMappedImage() = default;
    CMappedImage(const CMappedImage&) = delete;
    CMappedImage& operator=(const CMappedImage&) = delete;

    // Reads the headers of the image mapped at `base` (a module handle). False when they are not
    // those of a PE32+ image, or a header, a section or a directory reaches outside the image
    // (the view is then empty).
    bool Attach(const void* base);

    const uint8_t* Base() const { return m_base; }
    uint32_t ImageSize() const { return m_imageSize; }
    // The size of the headers in the file and in memory (SizeOfHeaders).
    uint32_t HeaderSize() const { return m_headerSize; }
    // The offset of the optional header's ImageBase field (8 bytes) within the headers; the
    // loader writes the address it chose there when it moves the image.
    uint32_t ImageBaseFieldOffset() const { return m_imageBaseField; }
    // The sections in the order of the section table.
    const std::vector<CImageSection>& Sections() const { return m_sections; }
    // Data directory `index` (IMAGE_DIRECTORY_ENTRY_*); zeros when the image has none. The
    // security directory's address is a file offset, every other one an RVA.
    IMAGE_DATA_DIRECTORY Directory(uint32_t index) const;
    // Where the file's image part ends: the end of the headers or of the last raw data,
    // whichever lies further.
    uint64_t FileExtent() const { return m_fileExtent; }

    // Fills `out` with the file's bytes at `offset` as the headers and the read-only sections
    // mapped in memory show them, zeros where the file holds something else (writable sections,
    // padding between sections). Never reads the file. Returns how many bytes it filled: fewer
    // than `size` only at FileExtent(), 0 from there on.
    uint32_t ReadReadOnlyPart(uint64_t offset, uint8_t* out, uint32_t size) const;

private:
    const uint8_t* m_base = nullptr;  // null while empty
    uint32_t m_imageSize = 0;
    uint32_t m_headerSize = 0;
    uint32_t m_imageBaseField = 0;
    uint32_t m_directoryCount = 0;
    const IMAGE_DATA_DIRECTORY* m_directories = nullptr;  // m_directoryCount entries in memory
    std::vector<CImageSection> m_sections;
    uint64_t m_fileExtent = 0;
};
