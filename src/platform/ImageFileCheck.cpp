/*
 * Decides whether an open file holds the image mapped in memory by reading the file's headers and
 * chosen ranges and checking them byte by byte against memory. CheckImageFile first checks the
 * file size and where any certificate table ends, then runs CompareHeaders, which also yields the
 * linked base. The distance from that base to the actual base drives ReadRelocationSites and
 * ApplyRelocations, which replay the loader's moves on the file's bytes. ComparedRanges picks the
 * stretches to compare, and SkipImportAddresses copies memory over the import address table before
 * each comparison. The first failure or difference ends the check and is reported through
 * CImageFileDifference.
 */
#include "platform/ImageFileCheck.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// One place the loader patched when it moved the image.
struct CRelocationSite {
    uint32_t rva;
    uint32_t width;  // 4 or 8 bytes
};

// A stretch of the image compared with the file.
struct CComparedRange {
    uint32_t rva;
    uint32_t fileOffset;
    uint32_t size;
    // Points into the name of the image's CImageSection, so it stays valid only while the image's
    // section list does.
    const char* section;
};

// Reads 8 bytes at any alignment; memcpy avoids an unaligned load.
uint64_t Load64(const uint8_t* p)
{
    uint64_t value = 0;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

// Every DIR64 and HIGHLOW site of the image's base relocation table, sorted. False for a table
// outside the image or an entry of another kind (which a PE32+ image has no use for).
bool ReadRelocationSites(const CMappedImage& image, std::vector<CRelocationSite>& sites)
{
    const IMAGE_DATA_DIRECTORY directory = image.Directory(IMAGE_DIRECTORY_ENTRY_BASERELOC);
    // Summed in 64 bits so that VirtualAddress + Size cannot wrap around and pass the check.
    if (uint64_t{directory.VirtualAddress} + directory.Size > image.ImageSize())
        return false;
    const uint8_t* block = image.Base() + directory.VirtualAddress;
    uint32_t left = directory.Size;
    // A remainder shorter than a block header is ignored.
    while (left >= sizeof(IMAGE_BASE_RELOCATION)) {
        const auto* header = reinterpret_cast<const IMAGE_BASE_RELOCATION*>(block);
        // A SizeOfBlock below the header size (0, say) would stop the walk from advancing, and one
        // above what remains would read past the directory.
        if (header->SizeOfBlock < sizeof(IMAGE_BASE_RELOCATION) || header->SizeOfBlock > left)
            return false;
        // Entries are 2 bytes each: SizeOfBlock 12 gives (12 - 8) / 2 = 2 entries, and an odd
        // trailing byte is dropped.
        const uint32_t entries = (header->SizeOfBlock - sizeof(IMAGE_BASE_RELOCATION)) / 2;
        const uint8_t* entry = block + sizeof(IMAGE_BASE_RELOCATION);
        for (uint32_t i = 0; i < entries; i++, entry += 2) {
            // Little-endian entry: the top 4 bits are the type and the low 12 bits the offset
            // within the block's page, so 0xA123 gives type 10 (DIR64) at VirtualAddress + 0x123.
            const uint16_t value = static_cast<uint16_t>(entry[0] | entry[1] << 8);
            const uint32_t type = value >> 12;
            const uint32_t rva = header->VirtualAddress + (value & 0xFFFu);
            // ABSOLUTE entries only pad a block to a 4-byte multiple and patch nothing.
            if (type == IMAGE_REL_BASED_ABSOLUTE)
                continue;
            if (type == IMAGE_REL_BASED_DIR64)
                sites.push_back({rva, 8});
            else if (type == IMAGE_REL_BASED_HIGHLOW)
                sites.push_back({rva, 4});
            else
                return false;
        }
        block += header->SizeOfBlock;
        left -= header->SizeOfBlock;
    }
    // ApplyRelocations binary-searches by rva and relies on this order; duplicate sites are kept.
    std::sort(sites.begin(), sites.end(),
              [](const CRelocationSite& a, const CRelocationSite& b) { return a.rva < b.rva; });
    return true;
}

// The read-only sections, and the resources where they lie in a writable one (the loader and
// the program never write them).
std::vector<CComparedRange> ComparedRanges(const CMappedImage& image)
{
    std::vector<CComparedRange> ranges;
    const IMAGE_DATA_DIRECTORY resources = image.Directory(IMAGE_DIRECTORY_ENTRY_RESOURCE);
    for (const CImageSection& section : image.Sections()) {
        // Only the bytes the loader copied from the file can match it; a section with none adds no
        // range.
        const uint32_t size = section.MappedRawSize();
        if (size == 0)
            continue;
        if (!section.IsWritable()) {
            ranges.push_back({section.rva, section.fileOffset, size, section.name});
            continue;
        }
        // A writable section contributes only when the resource directory starts inside its mapped
        // raw bytes.
        if (resources.Size == 0 || resources.VirtualAddress < section.rva ||
            resources.VirtualAddress - section.rva >= size)
            continue;
        // Example: a section at 0x5000 with 0x3000 mapped bytes and resources at 0x6000 of size
        // 0x4000 give skip 0x1000, a file offset 0x1000 into the section and size min(0x4000,
        // 0x2000) = 0x2000, cut at the section's mapped end.
        const uint32_t skip = resources.VirtualAddress - section.rva;
        ranges.push_back({resources.VirtualAddress, section.fileOffset + skip,
                          std::min<uint32_t>(resources.Size, size - skip), section.name});
    }
    return ranges;
}

// Applies the moves of `sites` that fall into the range to the file's bytes of the range. False
// when a site straddles the range's edge.
bool ApplyRelocations(const std::vector<CRelocationSite>& sites, const CComparedRange& range,
                      uint64_t delta, uint8_t* bytes)
{
    // A site may begin up to 7 bytes before the range and still reach into it.
    const uint32_t from = range.rva >= 7 ? range.rva - 7 : 0;
    // First site at or after `from`; `sites` must be sorted by rva.
    auto site = std::lower_bound(sites.begin(), sites.end(), from,
                                 [](const CRelocationSite& s, uint32_t rva) {
                                     return s.rva < rva;
                                 });
    const uint64_t end = uint64_t{range.rva} + range.size;
    for (; site != sites.end() && site->rva < end; ++site) {
        // A site that begins before the range but ends at or before its start does not touch it.
        if (uint64_t{site->rva} + site->width <= range.rva)
            continue;
        // A site only partly inside the range cannot be patched in this buffer, so the range is
        // reported as uncheckable.
        if (site->rva < range.rva || site->rva + site->width > end)
            return false;
        // The site's position within `bytes`, which holds the range from range.rva on.
        uint8_t* at = bytes + (site->rva - range.rva);
        if (site->width == 8) {
            // Adding modulo 2^64 reproduces the loader's move, a move below the linked base
            // included.
            const uint64_t moved = Load64(at) + delta;
            std::memcpy(at, &moved, sizeof(moved));
        } else {
            uint32_t value = 0;
            std::memcpy(&value, at, sizeof(value));
            // A HIGHLOW site takes only the low 32 bits of the distance.
            value += static_cast<uint32_t>(delta);
            std::memcpy(at, &value, sizeof(value));
        }
    }
    return true;
}

// Takes the memory's bytes for the part of the range that the import address table covers.
void SkipImportAddresses(const CMappedImage& image, const CComparedRange& range, uint8_t* bytes)
{
    const IMAGE_DATA_DIRECTORY table = image.Directory(IMAGE_DIRECTORY_ENTRY_IAT);
    // The overlap of the table and the range, in 64 bits so neither end can wrap.
    const uint64_t begin = std::max<uint64_t>(table.VirtualAddress, range.rva);
    const uint64_t end = std::min<uint64_t>(uint64_t{table.VirtualAddress} + table.Size,
                                            uint64_t{range.rva} + range.size);
    // Nothing is copied when the image has no import address table or it lies outside the range.
    if (table.Size != 0 && begin < end) {
        // Memory's bytes are put into the file's buffer so the loader-filled table always compares
        // equal.
        std::memcpy(bytes + (begin - range.rva), image.Base() + begin,
                    static_cast<size_t>(end - begin));
    }
}

// Returns the index of the first differing byte, or `size` when all are equal.
uint32_t FirstDifference(const uint8_t* a, const uint8_t* b, uint32_t size)
{
    uint32_t i = 0;
    while (i < size && a[i] == b[i])
        i++;
    return i;
}

EImageFileVerdict CompareHeaders(const CMappedImage& image, const CFileHandle& file,
                                 uint64_t& linkedBase, CImageFileDifference& difference)
{
    std::vector<uint8_t> bytes(image.HeaderSize());
    UINT32 got = 0;
    if (!file.ReadAllAt(0, bytes.data(), image.HeaderSize(), got))
        return EImageFileVerdict::Unreadable;
    // A short read reports how far the file reached.
    if (got != image.HeaderSize()) {
        difference.fileOffset = got;
        return EImageFileVerdict::TooShort;
    }
    const uint32_t field = image.ImageBaseFieldOffset();
    // The linked base comes from the file, before the loader's value can replace it.
    linkedBase = Load64(&bytes[field]);
    // The loader may write the address it chose over the linked one.
    const uint64_t inMemory = Load64(image.Base() + field);
    // Memory's value is taken over only when it is exactly the address the image sits at; any
    // other change in memory remains a difference.
    if (inMemory == reinterpret_cast<uintptr_t>(image.Base()))
        std::memcpy(&bytes[field], &inMemory, sizeof(inMemory));
    const uint32_t at = FirstDifference(bytes.data(), image.Base(), image.HeaderSize());
    if (at != image.HeaderSize()) {
        difference.fileOffset = at;
        return EImageFileVerdict::HeadersDiffer;
    }
    return EImageFileVerdict::Same;
}

}  // namespace

EImageFileVerdict CheckImageFile(const CMappedImage& image, const CFileHandle& file,
                                 CImageFileDifference& difference)
{
    // Cleared first so that no field is left over from an earlier call.
    difference = CImageFileDifference();
    UINT64 fileSize = 0;
    if (!file.GetSize(fileSize))
        return EImageFileVerdict::Unreadable;
    // The file's size is the offset reported for TooShort and SignatureEnd.
    difference.fileOffset = fileSize;
    if (fileSize < image.FileExtent())
        return EImageFileVerdict::TooShort;
    const IMAGE_DATA_DIRECTORY certificates = image.Directory(IMAGE_DIRECTORY_ENTRY_SECURITY);
    // The security directory's address is a file offset, and the table must end exactly where the
    // file does.
    if ((certificates.VirtualAddress != 0 || certificates.Size != 0) &&
        uint64_t{certificates.VirtualAddress} + certificates.Size != fileSize)
        return EImageFileVerdict::SignatureEnd;

    uint64_t linkedBase = 0;
    const EImageFileVerdict headers = CompareHeaders(image, file, linkedBase, difference);
    if (headers != EImageFileVerdict::Same)
        return headers;

    // Unsigned arithmetic: the loader added this distance to every relocated value.
    const uint64_t delta = reinterpret_cast<uintptr_t>(image.Base()) - linkedBase;
    std::vector<CRelocationSite> sites;
    // An image that was not moved needs no relocation table, so an unreadable one makes it
    // uncheckable only when the distance is not zero.
    if (delta != 0 && !ReadRelocationSites(image, sites))
        return EImageFileVerdict::Uncheckable;

    std::vector<uint8_t> bytes;
    for (const CComparedRange& range : ComparedRanges(image)) {
        // Set before reading so that every failure within the range names its section.
        std::memcpy(difference.section, range.section, sizeof(difference.section));
        // One buffer is reused, holding one range at a time.
        bytes.resize(range.size);
        UINT32 got = 0;
        if (!file.ReadAllAt(range.fileOffset, bytes.data(), range.size, got))
            return EImageFileVerdict::Unreadable;
        if (got != range.size) {
            // The offset at which the file ran out.
            difference.fileOffset = uint64_t{range.fileOffset} + got;
            return EImageFileVerdict::TooShort;
        }
        if (!ApplyRelocations(sites, range, delta, bytes.data()))
            return EImageFileVerdict::Uncheckable;
        SkipImportAddresses(image, range, bytes.data());
        const uint32_t at = FirstDifference(bytes.data(), image.Base() + range.rva, range.size);
        if (at != range.size) {
            difference.fileOffset = uint64_t{range.fileOffset} + at;
            return EImageFileVerdict::SectionDiffers;
        }
    }
    // On success no offset or section is reported.
    difference = CImageFileDifference();
    return EImageFileVerdict::Same;
}
