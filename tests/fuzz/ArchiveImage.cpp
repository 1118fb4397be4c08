/*
 * Takes a 7z archive apart for structured fuzzing and puts it back together. LoadArchiveImage
 * picks a signature, reads the next header through the start header, and when that header is
 * encoded by one LZMA coder it decodes it with liblzma into a plain header. AppendHeader and
 * ReplaceHeader write a new header after the kept front bytes, either plain or compressed behind a
 * new encoded header. PointStartHeader and FixChecksums then rewrite the start header's offset,
 * size and both CRCs. DecodeLzma and EncodeLzma share RunLzma's output loop.
 */
#include "fuzz/ArchiveImage.h"

#include <lzma.h>

#include <cstdlib>
#include <cstring>

using namespace NSevenZipBytes;

namespace {

constexpr uint64_t kLzmaMethod = 0x030101;
// A decoded header larger than this is not taken apart: the harness keeps its own memory small.
constexpr uint64_t kLargestHeader = 16u << 20;

// A header folder the harness can decode: one LZMA coder reading one packed stream.
bool IsPlainLzmaFolder(const CMappedStreams& streams)
{
    return streams.present && streams.folders.size() == 1 && streams.packSizes.size() == 1 &&
           streams.folders[0].coders.size() == 1 &&
           streams.folders[0].coders[0].methodId == kLzmaMethod &&
           streams.folders[0].coders[0].propertiesLength == 5 &&
           streams.folders[0].outputSizes.size() == 1;
}

// Encoding grows `out` by inSize / 2 + 4096 whenever less than 4096 bytes are free, and succeeds
// on LZMA_STREAM_END. Decoding never grows `out`, which is presized to outSize. It succeeds
// exactly when outSize bytes have come out. For example, encoding 10000 bytes into an empty vector
// first grows it to 9096.
bool RunLzma(lzma_stream& stream, const uint8_t* in, size_t inSize, CBytes& out, size_t outSize,
             bool encode)
{
    stream.next_in = in;
    stream.avail_in = inSize;
    size_t produced = 0;
    for (;;) {
        if (out.size() - produced < 4096)
            out.resize(out.size() + (encode ? inSize / 2 + 4096 : 0));
        stream.next_out = out.data() + produced;
        stream.avail_out = out.size() - produced;
        const lzma_ret result = lzma_code(&stream, encode ? LZMA_FINISH : LZMA_RUN);
        produced = out.size() - stream.avail_out;
        // A decoder that stops on an end marker before outSize bytes returns false here, and so
        // does a stream that yields fewer bytes.
        if (result == LZMA_STREAM_END || (!encode && produced == outSize)) {
            out.resize(produced);
            return encode || produced == outSize;
        }
        if (result != LZMA_OK)
            return false;
        // With the input used up and the output still short, no further call can progress, so the
        // loop stops here instead of spinning.
        if (!encode && stream.avail_in == 0)
            return false;
    }
}

}  // namespace

// LZMA1EXT allows the exact unpacked size to be set, because these streams need not end in a
// marker. ALLOW_EOPM still accepts one if it is there.
bool DecodeLzma(const uint8_t properties[5], const uint8_t* packed, size_t packedSize, size_t size,
                CBytes& out)
{
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, properties, 5) != LZMA_OK)
        return false;
    auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
    lzma_set_ext_size(*options, size);
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_stream stream = LZMA_STREAM_INIT;
    const bool started = lzma_raw_decoder(&stream, filters) == LZMA_OK;
    // The options that lzma_properties_decode allocated are freed whether or not the decoder
    // started.
    std::free(filters[0].options);
    if (!started)
        return false;
    out.assign(size, 0);
    const bool done = RunLzma(stream, packed, packedSize, out, size, /*encode=*/false);
    lzma_end(&stream);
    return done;
}

// Uses preset 5 with a 64 KiB dictionary. ext_flags 0 writes no end marker, which matches what
// DecodeLzma expects to read back.
bool EncodeLzma(const CBytes& data, CBytes& packed, uint8_t properties[5])
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 5))
        return false;
    options.dict_size = 1u << 16;
    options.ext_flags = 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_encode(&filters[0], properties) != LZMA_OK)
        return false;
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
        return false;
    packed.clear();
    const bool done = RunLzma(stream, data.data(), data.size(), packed, 0, /*encode=*/true);
    lzma_end(&stream);
    return done;
}

bool LoadArchiveImage(const CBytes& archive, CArchiveImage& image)
{
    // The reset makes any early return leave only defaults behind, with headerKnown and
    // nextHeaderInFile both false.
    image = CArchiveImage();
    // The first signature whose start header checks out, as the program's search takes it;
    // failing that, the first signature at all.
    size_t start = FindSignature(archive);
    for (size_t candidate = start; candidate != SIZE_MAX;
         candidate = FindSignature(archive, candidate + 1)) {
        // The size test keeps the 20-byte CRC read inside the buffer.
        if (archive.size() - candidate >= kStartHeaderSize &&
            Crc32(archive.data() + candidate + kNextOffsetOffset, 20) ==
                LoadLe(archive.data() + candidate + kStartHeaderCrcOffset, 4)) {
            start = candidate;
            break;
        }
    }
    // Returns false only when there is no signature at all or when the chosen one lacks a whole
    // start header.
    if (start == SIZE_MAX || archive.size() - start < kStartHeaderSize)
        return false;
    image.start = start;
    const uint8_t* header = archive.data() + start;
    const uint64_t offset = LoadLe(header + kNextOffsetOffset, 8);
    const uint64_t size = LoadLe(header + kNextSizeOffset, 8);
    const uint64_t room = archive.size() - image.DataStart();
    // The bounds are checked without overflow: size is compared with room - offset only after
    // offset <= room. For example, room 100, offset 90 and size 20 fail. A zero size also leaves
    // the image with no next header, but the result is still true.
    if (offset > room || size > room - offset || size == 0)
        return true;
    image.nextHeaderInFile = true;
    image.nextPosition = image.DataStart() + static_cast<size_t>(offset);
    image.nextSize = static_cast<size_t>(size);
    const uint8_t* next = archive.data() + image.nextPosition;
    image.nextMap = MapHeader(next, image.nextSize);
    if (!image.nextMap.encoded) {
        image.header.assign(next, next + image.nextSize);
        image.headerMap = image.nextMap;
        image.headerKnown = true;
        return true;
    }
    const CMappedStreams& streams = image.nextMap.streams;
    // Other folder shapes stay undecoded; the image is still usable but headerKnown is false.
    if (!IsPlainLzmaFolder(streams))
        return true;
    const uint64_t packPosition = streams.packPosition;
    const uint64_t packSize = streams.packSizes[0];
    const uint64_t unpackSize = streams.folders[0].outputSizes[0];
    // Packed bounds are checked in the same overflow-safe way, and the 16 MiB cap keeps the decode
    // buffer small.
    if (packPosition > room || packSize > room - packPosition || unpackSize > kLargestHeader)
        return true;
    const CMappedCoder& coder = streams.folders[0].coders[0];
    // propertiesOffset counts from the start of the stored next header.
    std::memcpy(image.headerProperties, next + coder.propertiesOffset, 5);
    if (!DecodeLzma(image.headerProperties,
                    archive.data() + image.DataStart() + static_cast<size_t>(packPosition),
                    static_cast<size_t>(packSize), static_cast<size_t>(unpackSize), image.header))
        return true;
    // The map is rebuilt over the decoded bytes, so headerMap offsets refer to `header` and not to
    // the archive.
    image.headerMap = MapHeader(image.header.data(), image.header.size());
    image.headerKnown = true;
    return true;
}

void FixChecksums(CBytes& archive, size_t start)
{
    // Also guards a start value beyond the archive, which would otherwise make the subtraction
    // wrap.
    if (start > archive.size() || archive.size() - start < kStartHeaderSize)
        return;
    uint8_t* header = archive.data() + start;
    const uint64_t offset = LoadLe(header + kNextOffsetOffset, 8);
    const uint64_t size = LoadLe(header + kNextSizeOffset, 8);
    const uint64_t room = archive.size() - start - kStartHeaderSize;
    if (offset <= room && size <= room - offset) {
        const uint8_t* next = header + kStartHeaderSize + offset;
        StoreLe(header + kNextCrcOffset, 4, Crc32(next, static_cast<size_t>(size)));
    }
    // This CRC is written after the next-header CRC is stored, over the same 20 bytes that
    // LoadArchiveImage checks.
    StoreLe(header + kStartHeaderCrcOffset, 4, Crc32(header + kNextOffsetOffset, 20));
}

void PointStartHeader(CBytes& archive, size_t start, size_t position, size_t size)
{
    uint8_t* header = archive.data() + start;
    // `position` is absolute but is stored relative to the end of the start header. For example,
    // start 100 and position 500 store 500 - 100 - kStartHeaderSize, so position must not lie
    // before that end.
    StoreLe(header + kNextOffsetOffset, 8, position - start - kStartHeaderSize);
    StoreLe(header + kNextSizeOffset, 8, size);
    FixChecksums(archive, start);
}

CBytes ReplaceHeader(const CBytes& archive, const CArchiveImage& image, const CBytes& header,
                     bool encode)
{
    CBytes front(archive.begin(), archive.begin() + static_cast<ptrdiff_t>(image.nextPosition));
    CBytes out = AppendHeader(std::move(front), image.start, header, encode);
    // When LZMA encoding fails, AppendHeader returns an empty vector, and the unchanged archive is
    // returned instead.
    return out.empty() ? archive : out;
}

CBytes AppendHeader(CBytes out, size_t start, const CBytes& header, bool encode)
{
    const size_t dataStart = start + kStartHeaderSize;
    if (!encode) {
        const size_t position = out.size();
        out.insert(out.end(), header.begin(), header.end());
        PointStartHeader(out, start, position, header.size());
        return out;
    }
    CBytes packed;
    uint8_t properties[5];
    if (!EncodeLzma(header, packed, properties))
        return CBytes();
    // The packed position is stored relative to the data start, matching how LoadArchiveImage adds
    // DataStart back.
    const size_t packPosition = out.size() - dataStart;
    out.insert(out.end(), packed.begin(), packed.end());
    CBytes block;
    block.push_back(23);
    block.push_back(6);  // pack info
    AppendNumber(block, packPosition);
    AppendNumber(block, 1);
    block.push_back(9);
    AppendNumber(block, packed.size());
    block.push_back(0);
    block.push_back(7);  // unpack info: one folder of one LZMA coder
    block.push_back(11);
    AppendNumber(block, 1);
    block.push_back(0);
    AppendNumber(block, 1);
    // The three bytes after 0x23 equal kLzmaMethod, and five property bytes follow, so
    // IsPlainLzmaFolder accepts the block when it is loaded again.
    block.push_back(0x23);
    block.push_back(0x03);
    block.push_back(0x01);
    block.push_back(0x01);
    AppendNumber(block, 5);
    block.insert(block.end(), properties, properties + 5);
    block.push_back(12);
    AppendNumber(block, header.size());
    block.push_back(10);
    block.push_back(1);
    // Four bytes are reserved and then filled with the CRC of the plain header.
    const size_t crcAt = block.size();
    block.resize(block.size() + 4);
    StoreLe(block.data() + crcAt, 4, Crc32(header.data(), header.size()));
    block.push_back(0);
    block.push_back(0);
    // The start header points at this block, which is the stored next header, and not at the
    // packed data.
    const size_t blockPosition = out.size();
    out.insert(out.end(), block.begin(), block.end());
    PointStartHeader(out, start, blockPosition, block.size());
    return out;
}
