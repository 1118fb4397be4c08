#include "support/SolidTestArchive.h"

#include <lzma.h>

#include "archive/SevenZipImage.h"

namespace {

using sevenzip_image::CBytes;

constexpr uint32_t kDictionarySize = 1 << 20;
constexpr uint8_t kLzma2Property = 16;  // a 1 MiB dictionary

std::vector<uint8_t> Encode(const std::vector<uint8_t>& data, bool bcj)
{
    lzma_options_lzma lzma2;
    lzma_lzma_preset(&lzma2, 1);
    lzma2.dict_size = kDictionarySize;
    lzma_filter chain[3] = {{LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr},
                            {LZMA_VLI_UNKNOWN, nullptr}};
    if (bcj) {
        chain[0] = {LZMA_FILTER_X86, nullptr};
        chain[1] = {LZMA_FILTER_LZMA2, &lzma2};
    }
    std::vector<uint8_t> packed(data.size() + data.size() / 8 + 4096);
    size_t packedSize = 0;
    if (lzma_raw_buffer_encode(chain, nullptr, data.data(), data.size(), packed.data(),
                               &packedSize, packed.size()) != LZMA_OK)
        return {};
    packed.resize(packedSize);
    return packed;
}

// One bit per flag, the first in the high bit of the first byte.
CBytes BitField(const std::vector<bool>& flags)
{
    CBytes bits;
    for (size_t i = 0; i < flags.size(); i += 8) {
        uint8_t byte = 0;
        for (size_t k = 0; k < 8 && i + k < flags.size(); k++)
            byte |= flags[i + k] ? static_cast<uint8_t>(0x80 >> k) : 0;
        bits.Byte(byte);
    }
    return bits;
}

}  // namespace

std::vector<uint8_t> MakeSolidTestArchive(const std::vector<CSolidTestItem>& allItems,
                                          const CSolidTestOptions& options)
{
    std::vector<CSolidTestItem> items;  // those with data, in order
    std::vector<bool> empty;
    std::vector<uint8_t> all;
    for (const CSolidTestItem& item : allItems) {
        empty.push_back(item.data.empty());
        if (!item.data.empty())
            items.push_back(item);
        all.insert(all.end(), item.data.begin(), item.data.end());
    }
    std::vector<uint8_t> packed = items.empty() ? std::vector<uint8_t>() : Encode(all, options.bcj);
    if (packed.empty())
        return {};
    if (options.end == EPackedEnd::TrailingByte)
        packed.push_back(0x5A);
    else if (options.end == EPackedEnd::CutShort)
        packed.pop_back();

    CBytes header;
    header.Byte(0x01).Byte(0x04);
    header.Byte(0x06).Number(0).Number(1).Byte(0x09).Number(packed.size()).Byte(0x00);
    header.Byte(0x07).Byte(0x0B).Number(1).Byte(0x00);
    if (options.bcj) {
        // LZMA2 first, then BCJ whose input is bound to LZMA2's output (as 7-Zip writes it).
        header.Number(2);
        header.Byte(0x21).Byte(0x21).Number(1).Byte(kLzma2Property);
        header.Byte(0x04).Byte(0x03).Byte(0x03).Byte(0x01).Byte(0x03);
        header.Number(1).Number(0);
        header.Byte(0x0C).Number(all.size()).Number(all.size());
    } else {
        header.Number(1).Byte(0x21).Byte(0x21).Number(1).Byte(kLzma2Property);
        header.Byte(0x0C).Number(all.size());
    }
    header.Byte(0x00);
    header.Byte(0x08).Byte(0x0D).Number(items.size());
    if (items.size() > 1)
        header.Byte(0x09);
    for (size_t i = 0; i + 1 < items.size(); i++)
        header.Number(items[i].data.size());
    header.Byte(0x0A).Byte(0x01);
    for (size_t i = 0; i < items.size(); i++) {
        const uint32_t crc = sevenzip_image::CrcOf(items[i].data);
        header.U32(static_cast<int>(i) == options.wrongCrcItem ? crc ^ 0x10 : crc);
    }
    header.Byte(0x00).Byte(0x00);

    CBytes names;
    names.Byte(0x00);
    for (const CSolidTestItem& item : allItems)
        names.Name(item.name);
    header.Byte(0x05).Number(allItems.size());
    if (items.size() != allItems.size()) {
        header.Property(0x0E, BitField(empty));
        header.Property(0x0F, BitField(std::vector<bool>(allItems.size() - items.size(), true)));
    }
    header.Property(0x11, names).Byte(0x00);
    header.Byte(0x00);
    return sevenzip_image::Archive(packed, header.Vector());
}
