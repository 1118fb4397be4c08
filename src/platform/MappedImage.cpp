/*
 * Builds the read-only view of a mapped PE32+ image. Attach checks the DOS, NT and section headers
 * in memory against the first page, the headers' size and SizeOfImage, and stores the base, sizes,
 * data directories and section list only once all checks pass. Directory and ReadReadOnlyPart
 * serve from that stored state; ReadReadOnlyPart rebuilds file bytes from memory by laying the
 * headers and each non-writable section over a zeroed buffer.
 */
#include "platform/MappedImage.h"

#include <algorithm>
#include <cstring>

namespace {

// The loader maps at least the first page of an image, and the NT headers must lie in it.
constexpr uint32_t kFirstPage = 0x1000;

// Copies the overlap of the file range [partStart, partStart + partSize), whose bytes lie at
// `memory`, with the requested range [offset, offset + size) into `out`.
void CopyOverlap(uint64_t partStart, uint64_t partSize, const uint8_t* memory, uint64_t offset,
                 uint8_t* out, uint64_t size)
{
    const uint64_t begin = std::max(partStart, offset);
    const uint64_t end = std::min(partStart + partSize, offset + size);
    if (begin < end)
        std::memcpy(out + (begin - offset), memory + (begin - partStart), end - begin);
}

}  // namespace

uint32_t CImageSection::MappedRawSize() const
{
    // Example: raw size 0x1200 with virtual size 0x1000 gives 0x1000; virtual size 0 gives the
    // full raw size.
    return virtualSize == 0 ? rawSize : std::min(rawSize, virtualSize);
}

bool CMappedImage::Attach(const void* base)
{
    // Emptied first so that every early return leaves an empty view; m_base null marks it empty.
    m_base = nullptr;
    m_sections.clear();
    m_directoryCount = 0;
    m_fileExtent = 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(base);
    if (bytes == nullptr)
        return false;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes);
    // e_lfanew must leave room for a whole IMAGE_NT_HEADERS64 (264 bytes) inside the first page,
    // so at most 0xEF8; a negative value is rejected before the cast.
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0 ||
        static_cast<uint32_t>(dos->e_lfanew) > kFirstPage - sizeof(IMAGE_NT_HEADERS64))
        return false;
    const uint32_t ntOffset = static_cast<uint32_t>(dos->e_lfanew);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(bytes + ntOffset);
    // PE32 images are rejected here.
    if (nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return false;
    const IMAGE_OPTIONAL_HEADER64& optional = nt->OptionalHeader;
    const uint32_t optionalOffset = ntOffset + offsetof(IMAGE_NT_HEADERS64, OptionalHeader);
    // The section table follows the optional header at its declared size, which the file header
    // gives.
    const uint64_t tableOffset = uint64_t{optionalOffset} + nt->FileHeader.SizeOfOptionalHeader;
    const uint64_t tableEnd = tableOffset + uint64_t{nt->FileHeader.NumberOfSections} *
                                                sizeof(IMAGE_SECTION_HEADER);
    // Measured within the optional header; 64-bit arithmetic keeps a large NumberOfRvaAndSizes
    // from wrapping.
    const uint64_t directoryEnd = offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) +
                                  uint64_t{optional.NumberOfRvaAndSizes} *
                                      sizeof(IMAGE_DATA_DIRECTORY);
    // The headers must fit in the image, the section table in the headers and the directories in
    // the declared optional header.
    if (optional.SizeOfHeaders > optional.SizeOfImage || tableEnd > optional.SizeOfHeaders ||
        directoryEnd > nt->FileHeader.SizeOfOptionalHeader)
        return false;

    std::vector<CImageSection> sections;
    uint64_t extent = optional.SizeOfHeaders;
    const auto* header = reinterpret_cast<const IMAGE_SECTION_HEADER*>(bytes + tableOffset);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; i++, header++) {
        CImageSection section;
        std::memcpy(section.name, header->Name, IMAGE_SIZEOF_SHORT_NAME);
        section.rva = header->VirtualAddress;
        section.virtualSize = header->Misc.VirtualSize;
        section.fileOffset = header->PointerToRawData;
        section.rawSize = header->SizeOfRawData;
        section.characteristics = header->Characteristics;
        // A section's end in memory is the larger of its virtual size and its mapped raw size.
        const uint64_t memoryEnd = uint64_t{section.rva} +
                                   std::max(section.virtualSize, section.MappedRawSize());
        if (memoryEnd > optional.SizeOfImage)
            return false;
        // Sections without raw data do not move the end of the file's image part.
        if (section.rawSize != 0)
            extent = std::max(extent, uint64_t{section.fileOffset} + section.rawSize);
        sections.push_back(section);
    }

    m_base = bytes;
    m_imageSize = optional.SizeOfImage;
    m_headerSize = optional.SizeOfHeaders;
    m_imageBaseField = optionalOffset + offsetof(IMAGE_OPTIONAL_HEADER64, ImageBase);
    // Clamped so Directory never indexes past the optional header's fixed DataDirectory array,
    // which m_directories points into in mapped memory.
    m_directoryCount = std::min<uint32_t>(optional.NumberOfRvaAndSizes,
                                          IMAGE_NUMBEROF_DIRECTORY_ENTRIES);
    m_directories = optional.DataDirectory;
    m_sections.swap(sections);
    m_fileExtent = extent;
    return true;
}

IMAGE_DATA_DIRECTORY CMappedImage::Directory(uint32_t index) const
{
    // An index the image has no entry for yields zeros, as an empty directory would.
    if (index >= m_directoryCount)
        return IMAGE_DATA_DIRECTORY{};
    return m_directories[index];
}

uint32_t CMappedImage::ReadReadOnlyPart(uint64_t offset, uint8_t* out, uint32_t size) const
{
    if (offset >= m_fileExtent)
        return 0;
    // Cut at FileExtent, so the request is shortened at the end of the image part.
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(size, m_fileExtent - offset));
    // Zeroed so that padding and writable sections read as zeros after the overlays.
    std::memset(out, 0, count);
    // The headers lie at file offset 0 and at the image base alike.
    CopyOverlap(0, m_headerSize, m_base, offset, out, count);
    for (const CImageSection& section : m_sections) {
        if (!section.IsWritable())
            CopyOverlap(section.fileOffset, section.MappedRawSize(), m_base + section.rva, offset,
                        out, count);
    }
    return count;
}
