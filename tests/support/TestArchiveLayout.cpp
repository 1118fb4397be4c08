/*
 * Parses just enough of a 7z header to let tests decode each folder and check its output. It
 * collects the pack positions, each folder's coder graph, the coder output sizes, and the sizes
 * and CRCs of the items. Parse reads the start header and, when the header is itself compressed,
 * decodes it with CFolderDecoder first. It then hands the main streams info to ReadStreams, which
 * calls ReadFolder for each folder and ReadSubStreams for the item splits. Every reader advances a
 * shared position and returns false through Fail, which records the reason in m_error. After a
 * successful Parse, SizesOf, FolderSize and CheckOutput index the stored tables by folder number.
 */
#include "support/TestArchiveLayout.h"

#include <lzma.h>

#include <cstring>

#include "archive/SevenZipFormat.h"
#include "support/FakeRandomReader.h"
#include "support/FakeStreams.h"

using namespace NArchive::N7z;

namespace {

// The last byte is shifted in first, so bytes 34 12 read as 0x1234.
uint64_t ReadLe(const uint8_t* p, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

// A 7z number: the leading one-bits of the first byte count the bytes that follow.
bool ReadNumber(const uint8_t* data, size_t size, size_t& pos, uint64_t& value)
{
    if (pos >= size)
        return false;
    const uint8_t first = data[pos++];
    uint8_t mask = 0x80;
    value = 0;
    // Each set leading bit takes one more byte as the next higher byte; at the first clear bit,
    // the first byte's lower bits go on top. E.g. 0x81 0x23: 0x23, then 0x81 & 0x3F = 1 shifted by
    // 8, giving 0x123.
    for (int i = 0; i < 8; ++i) {
        if ((first & mask) == 0) {
            const uint64_t high = first & (mask - 1u);
            value |= high << (8 * i);
            return true;
        }
        if (pos >= size)
            return false;
        value |= static_cast<uint64_t>(data[pos++]) << (8 * i);
        mask >>= 1;
    }
    // A first byte of 0xFF means all eight following bytes form the value.
    return true;
}

bool ReadDefined(const uint8_t* data, size_t size, size_t& pos, size_t count,
                 std::vector<bool>& defined)
{
    if (pos >= size)
        return false;
    // A nonzero "all defined" byte means every entry is defined and no bit vector follows.
    const uint8_t all = data[pos++];
    defined.assign(count, true);
    if (all != 0)
        return true;
    for (size_t i = 0; i < count; ++i) {
        // A new bit byte is consumed every eight entries, the first entry in its high bit; running
        // out of data fails.
        if (i % 8 == 0 && pos++ >= size)
            return false;
        defined[i] = (data[pos - 1] & (0x80 >> (i % 8))) != 0;
    }
    return true;
}

bool ReadDigests(const uint8_t* data, size_t size, size_t& pos, size_t count,
                 std::vector<bool>& defined, std::vector<uint32_t>& crcs)
{
    if (!ReadDefined(data, size, pos, count, defined))
        return false;
    crcs.assign(count, 0);
    for (size_t i = 0; i < count; ++i) {
        if (!defined[i])
            continue;
        // Only defined entries carry a 4-byte little-endian CRC; undefined ones stay 0.
        if (size - pos < 4)
            return false;
        crcs[i] = static_cast<uint32_t>(ReadLe(data + pos, 4));
        pos += 4;
    }
    return true;
}

}  // namespace

bool CTestArchiveLayout::Fail(const char* reason)
{
    m_error = reason;
    return false;
}

bool CTestArchiveLayout::ReadFolder(const uint8_t* data, size_t size, size_t& pos, CFolder& folder)
{
    uint64_t coderCount = 0;
    // A folder needs at least one coder, and more than 64 is treated as damage.
    if (!ReadNumber(data, size, pos, coderCount) || coderCount == 0 || coderCount > 64)
        return Fail("coder count");
    uint64_t totalInputs = 0;
    for (uint64_t c = 0; c < coderCount; ++c) {
        if (pos >= size)
            return Fail("coder");
        const uint8_t flags = data[pos++];
        // The low bits of the flag byte give the id length; id bytes are big-endian, so 03 01 01
        // gives 0x030101.
        const size_t idSize = flags & kCoderIdSizeMask;
        if (size - pos < idSize)
            return Fail("method id");
        CCoderRecord coder;
        for (size_t i = 0; i < idSize; ++i)
            coder.methodId = (coder.methodId << 8) | data[pos++];
        // A simple coder keeps the record's default input count; a complex one states its counts,
        // and only single-output coders are accepted.
        if (flags & kCoderIsComplex) {
            uint64_t inputs = 0;
            uint64_t outputs = 0;
            if (!ReadNumber(data, size, pos, inputs) || !ReadNumber(data, size, pos, outputs) ||
                outputs != 1 || inputs > 64)
                return Fail("stream counts");
            coder.inputCount = static_cast<UINT32>(inputs);
        }
        if (flags & kCoderHasProperties) {
            uint64_t propsSize = 0;
            if (!ReadNumber(data, size, pos, propsSize) || size - pos < propsSize)
                return Fail("properties");
            coder.properties.assign(data + pos, data + pos + propsSize);
            pos += static_cast<size_t>(propsSize);
        }
        totalInputs += coder.inputCount;
        folder.record.coders.push_back(coder);
    }
    // A folder of n coders has n-1 bonds, each pairing an input index with the coder whose output
    // feeds it.
    for (uint64_t b = 0; b + 1 < coderCount; ++b) {
        uint64_t input = 0;
        uint64_t coder = 0;
        if (!ReadNumber(data, size, pos, input) || !ReadNumber(data, size, pos, coder))
            return Fail("bond");
        folder.record.bonds.push_back({static_cast<UINT32>(input), static_cast<UINT32>(coder)});
    }
    // Inputs that no bond feeds are packed streams; e.g. two single-input coders with one bond
    // leave 2 - 1 = 1.
    const uint64_t packed = totalInputs - (coderCount - 1);
    // With a single packed stream the header omits its index, so it is taken as the first input
    // that no bond names.
    if (packed == 1) {
        for (UINT32 input = 0; input < totalInputs; ++input) {
            bool bonded = false;
            for (const CBondRecord& bond : folder.record.bonds)
                bonded = bonded || bond.inputIndex == input;
            if (!bonded) {
                folder.record.packedInputs.push_back(input);
                break;
            }
        }
    } else {
        for (uint64_t i = 0; i < packed; ++i) {
            uint64_t input = 0;
            if (!ReadNumber(data, size, pos, input))
                return Fail("packed stream");
            folder.record.packedInputs.push_back(static_cast<UINT32>(input));
        }
    }
    // The coder whose output no bond consumes is the final coder; its output size is the folder's
    // unpacked size.
    for (UINT32 c = 0; c < coderCount; ++c) {
        bool used = false;
        for (const CBondRecord& bond : folder.record.bonds)
            used = used || bond.coderIndex == c;
        if (!used) {
            folder.record.finalCoder = c;
            break;
        }
    }
    return true;
}

bool CTestArchiveLayout::ReadSubStreams(const uint8_t* data, size_t size, size_t& pos,
                                        CStreams& streams)
{
    // Without an item-counts record, each folder holds exactly one item.
    std::vector<uint64_t> counts(streams.folders.size(), 1);
    uint64_t id = 0;
    if (!ReadNumber(data, size, pos, id))
        return Fail("substreams");
    if (id == kFolderItemCounts) {
        for (uint64_t& count : counts) {
            if (!ReadNumber(data, size, pos, count))
                return Fail("item counts");
        }
        if (!ReadNumber(data, size, pos, id))
            return Fail("substreams");
    }
    for (size_t f = 0; f < streams.folders.size(); ++f) {
        const uint64_t folderSize =
            streams.coderSizes[streams.firstCoderSize[f] + streams.folders[f].record.finalCoder];
        uint64_t sum = 0;
        // Sizes are listed for all but a folder's last item, and only after a kSizes record. E.g.
        // folder 100 with listed 30 and 50 leaves 20 for the last.
        for (uint64_t i = 0; i + 1 < counts[f] && id == kSizes; ++i) {
            uint64_t itemSize = 0;
            if (!ReadNumber(data, size, pos, itemSize))
                return Fail("item size");
            streams.folders[f].itemSizes.push_back(itemSize);
            sum += itemSize;
        }
        // A folder with zero items gets no size entry at all.
        if (counts[f] != 0)
            streams.folders[f].itemSizes.push_back(folderSize - sum);
    }
    if (id == kSizes && !ReadNumber(data, size, pos, id))
        return Fail("substreams");
    size_t digestCount = 0;
    // A single-item folder with a known folder CRC has no digest of its own, so its item is left
    // out of the count.
    for (size_t f = 0; f < streams.folders.size(); ++f) {
        if (!(counts[f] == 1 && streams.folders[f].crcDefined))
            digestCount += counts[f];
    }
    std::vector<bool> defined(digestCount, false);
    std::vector<uint32_t> crcs(digestCount, 0);
    if (id == kCrcs) {
        if (!ReadDigests(data, size, pos, digestCount, defined, crcs) ||
            !ReadNumber(data, size, pos, id))
            return Fail("item digests");
    }
    // next walks the digest list in the same folder order that was used to count it.
    size_t next = 0;
    for (size_t f = 0; f < streams.folders.size(); ++f) {
        CFolder& folder = streams.folders[f];
        if (counts[f] == 1 && folder.crcDefined) {
            folder.itemCrcDefined.push_back(true);
            folder.itemCrcs.push_back(folder.crc);
            continue;
        }
        for (uint64_t i = 0; i < counts[f]; ++i, ++next) {
            folder.itemCrcDefined.push_back(defined[next]);
            folder.itemCrcs.push_back(crcs[next]);
        }
    }
    // The || Fail form records a reason only when the end marker is missing.
    return id == kEnd || Fail("substreams end");
}

bool CTestArchiveLayout::ReadStreams(const uint8_t* data, size_t size, size_t& pos,
                                     CStreams& streams)
{
    uint64_t id = 0;
    if (!ReadNumber(data, size, pos, id))
        return Fail("streams");
    if (id == kPackInfo) {
        uint64_t count = 0;
        if (!ReadNumber(data, size, pos, streams.packPosition) ||
            !ReadNumber(data, size, pos, count) || !ReadNumber(data, size, pos, id) || id != kSizes)
            return Fail("pack info");
        // packPositions holds running offsets from 0, so pack stream i spans [i] to [i+1]; sizes
        // 10 and 5 give 0, 10, 15.
        streams.packPositions.push_back(0);
        for (uint64_t i = 0; i < count; ++i) {
            uint64_t packSize = 0;
            if (!ReadNumber(data, size, pos, packSize))
                return Fail("pack size");
            streams.packPositions.push_back(streams.packPositions.back() + packSize);
        }
        if (!ReadNumber(data, size, pos, id))
            return Fail("pack info");
        // Pack stream CRCs are read only to move past them; they are not kept.
        if (id == kCrcs) {
            std::vector<bool> defined;
            std::vector<uint32_t> crcs;
            if (!ReadDigests(data, size, pos, count, defined, crcs) ||
                !ReadNumber(data, size, pos, id))
                return Fail("pack digests");
        }
        if (id != kEnd || !ReadNumber(data, size, pos, id))
            return Fail("pack info end");
    }
    if (id == kUnpackInfo) {
        uint64_t folderCount = 0;
        // Only folder lists stored inline are handled.
        if (!ReadNumber(data, size, pos, id) || id != kFolders ||
            !ReadNumber(data, size, pos, folderCount) || pos >= size || data[pos++] != kNotExternal)
            return Fail("unpack info");
        uint32_t packTotal = 0;
        uint32_t coderTotal = 0;
        for (uint64_t f = 0; f < folderCount; ++f) {
            CFolder folder;
            if (!ReadFolder(data, size, pos, folder))
                return false;
            // These record where each folder's entries begin in the flat pack and coder-size
            // tables, which SizesOf and FolderSize index.
            streams.firstPackStream.push_back(packTotal);
            streams.firstCoderSize.push_back(coderTotal);
            packTotal += static_cast<uint32_t>(folder.record.packedInputs.size());
            coderTotal += static_cast<uint32_t>(folder.record.coders.size());
            streams.folders.push_back(folder);
        }
        if (!ReadNumber(data, size, pos, id) || id != kCoderOutputSizes)
            return Fail("coder sizes");
        // One output size per coder follows, for all folders in order, so coderTotal gives their
        // count.
        for (uint32_t i = 0; i < coderTotal; ++i) {
            uint64_t coderSize = 0;
            if (!ReadNumber(data, size, pos, coderSize))
                return Fail("coder size");
            streams.coderSizes.push_back(coderSize);
        }
        if (!ReadNumber(data, size, pos, id))
            return Fail("unpack info");
        if (id == kCrcs) {
            std::vector<bool> defined;
            std::vector<uint32_t> crcs;
            if (!ReadDigests(data, size, pos, folderCount, defined, crcs) ||
                !ReadNumber(data, size, pos, id))
                return Fail("folder digests");
            // Folder CRCs must be set before ReadSubStreams, which copies them to single-item
            // folders.
            for (size_t f = 0; f < folderCount; ++f) {
                streams.folders[f].crcDefined = defined[f];
                streams.folders[f].crc = crcs[f];
            }
        }
        if (id != kEnd || !ReadNumber(data, size, pos, id))
            return Fail("unpack info end");
    }
    if (id == kSubstreamsInfo) {
        if (!ReadSubStreams(data, size, pos, streams) || !ReadNumber(data, size, pos, id))
            return false;
    } else {
        // Without substream info each folder is one item covering its whole output, with the
        // folder CRC as its item CRC.
        for (size_t f = 0; f < streams.folders.size(); ++f) {
            CFolder& folder = streams.folders[f];
            folder.itemSizes.push_back(
                streams.coderSizes[streams.firstCoderSize[f] + folder.record.finalCoder]);
            folder.itemCrcDefined.push_back(folder.crcDefined);
            folder.itemCrcs.push_back(folder.crc);
        }
    }
    return id == kEnd || Fail("streams end");
}

bool CTestArchiveLayout::Parse(const std::vector<uint8_t>& archive)
{
    if (archive.size() < kStartHeaderSize ||
        std::memcmp(archive.data(), kSignature, kSignatureSize) != 0)
        return Fail("signature");
    // The next-header offset and size are 8-byte little-endian start-header fields, the offset
    // counted from the start header's end.
    const uint64_t offset = ReadLe(archive.data() + kNextHeaderOffsetAt, 8);
    const uint64_t headerSize = ReadLe(archive.data() + kNextHeaderSizeAt, 8);
    // The checks use subtraction so they cannot overflow; the next header must lie wholly within
    // the file.
    if (offset > archive.size() - kStartHeaderSize ||
        headerSize > archive.size() - kStartHeaderSize - offset)
        return Fail("next header");
    std::vector<uint8_t> header(
        archive.begin() + static_cast<std::ptrdiff_t>(kStartHeaderSize + offset),
        archive.begin() + static_cast<std::ptrdiff_t>(kStartHeaderSize + offset + headerSize));
    size_t pos = 0;
    uint64_t id = 0;
    if (!ReadNumber(header.data(), header.size(), pos, id))
        return Fail("header");
    // An encoded header is one compressed folder; it is decoded into memory and parsed in the raw
    // header's place.
    if (id == kEncodedHeader) {
        CStreams encoded;
        if (!ReadStreams(header.data(), header.size(), pos, encoded))
            return false;
        if (encoded.folders.size() != 1)
            return Fail("encoded header folders");
        // The reader serves the whole archive so the decoder can reach the header's packed data;
        // the writer collects its output.
        CFakeRandomReader stream(archive);
        CFakeWriter writer;
        CFolderDecoder decoder;
        const CFolderSizes sizes{&encoded.packPositions, 0, &encoded.coderSizes, 0};
        bool dataAfterEnd = false;
        CFolderDecodeRequest request;
        request.input = &stream;
        // The encoded header's pack position is also measured from the end of the start header.
        request.dataStart = kStartHeaderSize + encoded.packPosition;
        request.folder = &encoded.folders[0].record;
        request.sizes = sizes;
        request.output = &writer;
        request.memoryLimit = UINT64(1) << 30;
        if (decoder.DecodeFolder(request, &dataAfterEnd) != S_OK)
            return Fail("encoded header decoding");
        header = writer.Bytes();
        pos = 0;
        if (!ReadNumber(header.data(), header.size(), pos, id))
            return Fail("header");
    }
    if (id != kHeader)
        return Fail("header id");
    CStreams main;
    for (;;) {
        if (!ReadNumber(header.data(), header.size(), pos, id))
            return Fail("header");
        if (id == kMainStreams) {
            if (!ReadStreams(header.data(), header.size(), pos, main))
                return false;
            continue;
        }
        // Item records are not needed, so parsing stops when they begin.
        if (id == kEnd || id == kItems)
            break;
        return Fail("header section");
    }
    // Only the main streams' tables are kept; the encoded header's tables served its decoding
    // alone.
    m_dataStart = kStartHeaderSize + main.packPosition;
    m_folders = main.folders;
    m_packPositions = main.packPositions;
    m_firstPackStream = main.firstPackStream;
    m_firstCoderSize = main.firstCoderSize;
    m_coderSizes = main.coderSizes;
    return true;
}

CFolderSizes CTestArchiveLayout::SizesOf(size_t index) const
{
    // The result points at this object's tables and must not outlive it.
    return CFolderSizes{&m_packPositions, m_firstPackStream[index], &m_coderSizes,
                        m_firstCoderSize[index]};
}

uint64_t CTestArchiveLayout::FolderSize(size_t index) const
{
    return m_coderSizes[m_firstCoderSize[index] + m_folders[index].record.finalCoder];
}

bool CTestArchiveLayout::CheckOutput(size_t index, const std::vector<uint8_t>& output)
{
    const CFolder& folder = m_folders[index];
    // Output must match the final coder's size exactly before any CRC is checked.
    if (output.size() != FolderSize(index))
        return Fail("output size");
    if (folder.crcDefined && lzma_crc32(output.data(), output.size(), 0) != folder.crc)
        return Fail("folder CRC");
    size_t offset = 0;
    for (size_t i = 0; i < folder.itemSizes.size(); ++i) {
        const size_t itemSize = static_cast<size_t>(folder.itemSizes[i]);
        // Each item is checked against the bytes left, so a damaged size list fails instead of
        // reading past the output.
        if (itemSize > output.size() - offset)
            return Fail("item sizes");
        if (folder.itemCrcDefined[i] &&
            lzma_crc32(output.data() + offset, itemSize, 0) != folder.itemCrcs[i])
            return Fail("item CRC");
        offset += itemSize;
    }
    // The item sizes must also add up to the whole output; a shortfall fails with the same reason.
    return offset == output.size() || Fail("item sizes");
}
