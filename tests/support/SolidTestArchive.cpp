/*
 * Builds a single-folder 7z archive for tests. The data of every non-empty item is concatenated
 * and compressed by liblzma as one raw LZMA2 stream, optionally behind the x86 BCJ filter. A
 * hand-written plain header then describes that stream. Options can damage the stream's end or one
 * item's listed CRC. Empty items keep their names but are flagged as empty streams and files.
 */
#include "support/SolidTestArchive.h"

#include <lzma.h>

#include "archive/SevenZipFormat.h"
#include "archive/SevenZipImage.h"

using namespace NArchive::N7z;

namespace {

using sevenzip_image::CBytes;

constexpr uint32_t kDictionarySize = 1 << 20;
constexpr uint8_t kLzma2Property = 16;  // a 1 MiB dictionary

std::vector<uint8_t> Encode(const std::vector<uint8_t>& data, bool bcj)
{
    lzma_options_lzma lzma2;
    // Preset 1 supplies fast defaults; only the dictionary size is then overridden to match
    // kLzma2Property.
    lzma_lzma_preset(&lzma2, 1);
    lzma2.dict_size = kDictionarySize;
    lzma_filter chain[3] = {{LZMA_FILTER_LZMA2, &lzma2},
                            {LZMA_VLI_UNKNOWN, nullptr},
                            {LZMA_VLI_UNKNOWN, nullptr}};
    if (bcj) {
        // The raw chain lists filters in encoding order, so BCJ transforms the data first and
        // LZMA2 compresses its output.
        chain[0] = {LZMA_FILTER_X86, nullptr};
        chain[1] = {LZMA_FILTER_LZMA2, &lzma2};
    }
    // Room for the size plus an eighth plus 4096 bytes covers incompressible data; if it ran
    // short, encoding fails and the archive is empty.
    std::vector<uint8_t> packed(data.size() + data.size() / 8 + 4096);
    size_t packedSize = 0;
    if (lzma_raw_buffer_encode(chain, nullptr, data.data(), data.size(), packed.data(), &packedSize,
                               packed.size()) != LZMA_OK)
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
    header.Byte(kHeader).Byte(kMainStreams);
    // Pack position 0 puts the stream right after the start header; its one listed size already
    // counts any added or removed byte.
    header.Byte(kPackInfo).Number(0).Number(1).Byte(kSizes).Number(packed.size()).Byte(kEnd);
    header.Byte(kUnpackInfo).Byte(kFolders).Number(1).Byte(kNotExternal);
    if (options.bcj) {
        // LZMA2 first, then BCJ whose input is bound to LZMA2's output (as 7-Zip writes it).
        header.Number(2);
        header.SimpleCoder(kMethodLzma2, CBytes{kLzma2Property});
        header.SimpleCoder(kMethodBcj);
        // The one bond feeds input 1 (BCJ's) from coder 0's output; BCJ keeps sizes, so both
        // coders output the total.
        header.Number(1).Number(0);
        header.Byte(kCoderOutputSizes).Number(all.size()).Number(all.size());
    } else {
        header.Number(1).SimpleCoder(kMethodLzma2, CBytes{kLzma2Property});
        header.Byte(kCoderOutputSizes).Number(all.size());
    }
    header.Byte(kEnd);
    header.Byte(kSubstreamsInfo).Byte(kFolderItemCounts).Number(items.size());
    // 7z lists sizes only for items before the last, e.g. items of 5, 7 and 4 bytes list 5 and 7.
    if (items.size() > 1)
        header.Byte(kSizes);
    for (size_t i = 0; i + 1 < items.size(); i++)
        header.Number(items[i].data.size());
    header.Byte(kCrcs).Byte(kAllDefined);
    for (size_t i = 0; i < items.size(); i++) {
        const uint32_t crc = sevenzip_image::CrcOf(items[i].data);
        header.U32(static_cast<int>(i) == options.wrongCrcItem ? crc ^ 0x10 : crc);
    }
    header.Byte(kEnd).Byte(kEnd);

    CBytes names;
    names.Byte(kNotExternal);
    for (const CSolidTestItem& item : allItems)
        names.Name(item.name);
    header.Byte(kItems).Number(allItems.size());
    if (items.size() != allItems.size()) {
        header.Property(kEmptyStreams, BitField(empty));
        // One bit per empty stream, all set, so every empty item is a file, not a folder.
        header.Property(kEmptyFiles,
                        BitField(std::vector<bool>(allItems.size() - items.size(), true)));
    }
    header.Property(kNames, names).Byte(kEnd);
    header.Byte(kEnd);
    return sevenzip_image::Archive(packed, header.Vector());
}
