/*
 * Rebuilds the four BCJ2 input streams (main, call, jump, range coder) of known 7z test archives
 * from a layout table instead of parsing the archive header. The loader first checks the signature
 * and that the next-header offset equals the sum of the packed sizes. It then cuts the packed
 * streams one after another, starting right after the start header. Each one is copied, or
 * unpacked as LZMA1 through a liblzma helper or as raw LZMA2, and stored into the input it feeds.
 * The still-packed main stream is kept as well.
 */
#include "support/Bcj2Fixtures.h"

#include <cstring>

#include "archive/SevenZipFormat.h"

using namespace NArchive::N7z;

namespace codectest {

namespace {

// How one archive stores its folder: the packed streams in archive order (their sizes and
// coders from the archive's header) and which BCJ2 input each one feeds.
enum class EPacking { Copy, Lzma1, Lzma2 };

struct CPackedStream {
    uint32_t size;
    // Indexes the target array in LoadBcj2Fixture, so it must stay in 0..3.
    int bcj2Input;  // 0 MAIN, 1 CALL, 2 JUMP, 3 RC
    EPacking packing;
    uint8_t props[5];  // LZMA properties, or the LZMA2 property byte first
    // For Copy streams this equals size; any stream whose output length differs fails the load.
    uint32_t unpackedSize;
};

struct CLayout {
    const char* name;
    CPackedStream streams[4];
};

// Archive order need not follow input order: in the copy_lzma archive the RC stream comes second,
// ahead of the LZMA-packed CALL and JUMP streams.
const CLayout kLayouts[] = {
    {"test_read_format_7zip_bcj2_copy_1.7z",
     {{24220, 0, EPacking::Copy, {}, 24220},
      {1132, 1, EPacking::Copy, {}, 1132},
      {1976, 2, EPacking::Copy, {}, 1976},
      {39, 3, EPacking::Copy, {}, 39}}},
    {"test_read_format_7zip_bcj2_copy_lzma.7z",
     {{24220, 0, EPacking::Copy, {}, 24220},
      {39, 3, EPacking::Copy, {}, 39},
      {366, 1, EPacking::Lzma1, {0x6C, 0x00, 0x00, 0x01, 0x00}, 1132},
      {628, 2, EPacking::Lzma1, {0x6C, 0x00, 0x00, 0x01, 0x00}, 1976}}},
    {"test_read_format_7zip_bcj2_lzma1_1.7z",
     {{9457, 0, EPacking::Lzma1, {0x5D, 0x00, 0x00, 0x01, 0x00}, 24220},
      {1132, 1, EPacking::Copy, {}, 1132},
      {1976, 2, EPacking::Copy, {}, 1976},
      {39, 3, EPacking::Copy, {}, 39}}},
    {"test_read_format_7zip_bcj2_lzma2_1.7z",
     {{9464, 0, EPacking::Lzma2, {0x08}, 24220},
      {1132, 1, EPacking::Copy, {}, 1132},
      {1976, 2, EPacking::Copy, {}, 1976},
      {39, 3, EPacking::Copy, {}, 39}}},
};

// Little-endian: byte 7 is shifted in first, so p[0] ends up lowest; the bytes 01 02 00 00 00 00
// 00 00 give 0x0201.
uint64_t ReadLe64(const uint8_t* p)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

CBytes UnpackLzma2(uint8_t prop, const CBytes& packed, size_t size)
{
    lzma_options_lzma options{};
    // The LZMA2 property byte sets the dictionary to (2 or 3) << (prop / 2 + 11); for 0x08 that is
    // 2 << 15 = 65536.
    options.dict_size = ((2u | (prop & 1u)) << (prop / 2 + 11));
    lzma_filter chain[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    CBytes data(size);
    size_t inPos = 0;
    size_t outPos = 0;
    // Returns an empty buffer on any decoder error or short output, which the caller then rejects
    // through its size check.
    if (lzma_raw_buffer_decode(chain, nullptr, packed.data(), &inPos, packed.size(), data.data(),
                               &outPos, data.size()) != LZMA_OK ||
        outPos != size)
        return {};
    return data;
}

}  // namespace

// Returns false for an unknown name, an archive shorter than the start header, a bad signature, an
// offset mismatch or a failed unpack; streams may already be partly filled when that happens.
bool LoadBcj2Fixture(const char* name, CBcj2Streams* streams)
{
    const CLayout* layout = nullptr;
    for (const CLayout& l : kLayouts) {
        if (std::strcmp(l.name, name) == 0)
            layout = &l;
    }
    const CBytes archive = LibarchiveFixture(name);
    if (layout == nullptr || archive.size() < kStartHeaderSize)
        return false;
    if (std::memcmp(archive.data(), kSignature, kSignatureSize) != 0)
        return false;
    // The packed streams sit right after the start header, one after the other, and the
    // header that describes them follows them: its offset is their total size.
    uint64_t total = 0;
    // For the copy_1 archive: 24220 + 1132 + 1976 + 39 = 27367, which the stored next-header
    // offset must equal.
    for (const CPackedStream& s : layout->streams)
        total += s.size;
    if (ReadLe64(archive.data() + kNextHeaderOffsetAt) != total ||
        kStartHeaderSize + total > archive.size())
        return false;

    size_t offset = kStartHeaderSize;
    for (const CPackedStream& s : layout->streams) {
        const CBytes packed = Slice(archive, offset, s.size);
        offset += s.size;
        CBytes data;
        switch (s.packing) {
        case EPacking::Copy:
            data = packed;
            break;
        case EPacking::Lzma1:
            data = LiblzmaUnpackLzma1(s.props, packed.data(), packed.size(), s.unpackedSize);
            break;
        case EPacking::Lzma2:
            data = UnpackLzma2(s.props[0], packed, s.unpackedSize);
            break;
        }
        if (data.size() != s.unpackedSize)
            return false;
        // bcj2Input picks the destination, so the archive order of the streams does not matter
        // here.
        CBytes* target[4] = {&streams->main, &streams->call, &streams->jump, &streams->rc};
        *target[s.bcj2Input] = data;
        // Only the main stream keeps its packed bytes as well as its unpacked ones.
        if (s.bcj2Input == 0)
            streams->packedMain = packed;
    }
    return true;
}

}  // namespace codectest
