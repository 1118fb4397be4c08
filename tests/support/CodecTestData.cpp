/*
 * Produces test inputs: files read whole, seeded pseudo-random bytes, and streams or transforms
 * made by liblzma. Failures come back as an empty vector, so callers test empty() rather than an
 * error code.
 */
#include "support/CodecTestData.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace codectest {

CBytes ReadWholeFile(const std::string& path)
{
    CBytes data;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return data;
    uint8_t buffer[65536];
    size_t got = 0;
    // Reads 64 KiB at a time until fread gives nothing; a read error ends the loop like end of
    // file, keeping what came before.
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) != 0)
        data.insert(data.end(), buffer, buffer + got);
    std::fclose(file);
    return data;
}

CBytes WineSystemFile(const char* name)
{
    return ReadWholeFile(std::string("C:\\windows\\system32\\") + name);
}

CBytes LibarchiveFixture(const char* name)
{
    // The decoding tests run in tests/decoding.
    return ReadWholeFile(std::string("..\\fixtures\\libarchive\\") + name);
}

CBytes RandomBytes(size_t size, uint32_t seed)
{
    // The same seed always yields the same bytes; each byte is the low 8 bits of one generator
    // draw.
    std::mt19937 generator(seed);
    CBytes data(size);
    for (uint8_t& b : data)
        b = static_cast<uint8_t>(generator());
    return data;
}

CBytes BranchHeavyBytes(size_t size, uint32_t seed)
{
    static const uint8_t kPatterns[] = {0xE8, 0xE9, 0x00, 0xFF, 0x0F, 0x80, 0x85, 0x48,
                                        0x4B, 0x49, 0xEB, 0xF0, 0xF7, 0xF8, 0xFF, 0x40,
                                        0x7F, 0xC0, 0x01, 0x0B, 0x10, 0x11, 0x16, 0x17};
    std::mt19937 generator(seed);
    CBytes data(size);
    for (uint8_t& b : data) {
        const uint32_t r = generator();
        // A draw whose low byte is below 150, about 59% of them, picks a table entry from bits 8
        // and up; the others take bits 16-23 as the byte.
        b = (r & 0xFF) < 150 ? kPatterns[(r >> 8) % sizeof(kPatterns)]
                             : static_cast<uint8_t>(r >> 16);
    }
    return data;
}

CBytes LiblzmaFiltered(lzma_vli filterId, void* options, const CBytes& data)
{
    lzma_options_lzma lzma2;
    lzma_lzma_preset(&lzma2, 0);
    lzma_filter chain[3] = {{filterId, options},
                            {LZMA_FILTER_LZMA2, &lzma2},
                            {LZMA_VLI_UNKNOWN, nullptr}};
    // Room for output larger than the input; encoding fails if even this is too small.
    CBytes packed(data.size() + data.size() / 2 + 4096);
    size_t packedSize = 0;
    if (lzma_raw_buffer_encode(chain, nullptr, data.data(), data.size(), packed.data(), &packedSize,
                               packed.size()) != LZMA_OK)
        return {};
    lzma_filter plain[2] = {{LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
    CBytes filtered(data.size());
    size_t inPos = 0;
    size_t outPos = 0;
    // Decoding with LZMA2 alone undoes only the compression, leaving the bytes as the filter
    // changed them; the result must be exactly data.size() bytes.
    const lzma_ret ret = lzma_raw_buffer_decode(plain, nullptr, packed.data(), &inPos, packedSize,
                                                filtered.data(), &outPos, filtered.size());
    if (ret != LZMA_OK || outPos != data.size())
        return {};
    return filtered;
}

CBytes LiblzmaLzma2(const CBytes& data, uint32_t dictSize, uint32_t preset)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, preset);
    options.dict_size = dictSize;
    lzma_filter chain[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    CBytes packed(data.size() + data.size() / 8 + 4096);
    size_t packedSize = 0;
    if (lzma_raw_buffer_encode(chain, nullptr, data.data(), data.size(), packed.data(), &packedSize,
                               packed.size()) != LZMA_OK)
        return {};
    packed.resize(packedSize);
    return packed;
}

CBytes LiblzmaLzma2Blocks(const CBytes& data, size_t blockSize, uint32_t dictSize, uint32_t preset)
{
    CBytes stream;
    for (size_t offset = 0; offset < data.size(); offset += blockSize) {
        CBytes piece = LiblzmaLzma2(Slice(data, offset, std::min(blockSize, data.size() - offset)),
                                    dictSize, preset);
        if (piece.empty())
            return {};
        // Each liblzma stream ends in one 00 byte; dropping it lets the next piece's chunks
        // follow, and the single 00 pushed after the loop ends the whole stream, so empty data
        // gives just 00. E.g. 100 bytes with blockSize 40 make pieces of 40, 40 and 20.
        piece.pop_back();  // the end marker
        stream.insert(stream.end(), piece.begin(), piece.end());
    }
    stream.push_back(0x00);
    return stream;
}

uint8_t Lzma2PropertyFor(uint32_t dictSize)
{
    for (uint8_t prop = 0; prop < 40; ++prop) {
        // Property p stands for (2 or 3) << (p / 2 + 11): 0 is 4096, 1 is 6144, 2 is 8192, so 5000
        // gives 1; 40 comes back when no smaller property fits.
        if (((2u | (prop & 1u)) << (prop / 2 + 11)) >= dictSize)
            return prop;
    }
    return 40;
}

CBytes LiblzmaUnpackLzma1(const uint8_t* props, const uint8_t* packed, size_t packedSize,
                          size_t size)
{
    lzma_options_lzma options{};
    // The first byte packs (pb * 5 + lp) * 9 + lc; e.g. 93 gives lc 3, lp 0, pb 2. Bytes 1-4 are
    // the dictionary size, low byte first.
    const uint32_t lclppb = props[0];
    options.lc = lclppb % 9;
    options.lp = (lclppb / 9) % 5;
    options.pb = lclppb / 45;
    options.dict_size = static_cast<uint32_t>(props[1]) | (static_cast<uint32_t>(props[2]) << 8) |
                        (static_cast<uint32_t>(props[3]) << 16) |
                        (static_cast<uint32_t>(props[4]) << 24);
    // The known size lets LZMA1EXT stop without an end marker; only its low 32 bits are passed.
    options.ext_size_low = static_cast<uint32_t>(size);
    options.ext_size_high = 0;
    lzma_filter chain[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    CBytes data(size);
    size_t inPos = 0;
    size_t outPos = 0;
    const lzma_ret ret = lzma_raw_buffer_decode(chain, nullptr, packed, &inPos, packedSize,
                                                data.data(), &outPos, data.size());
    // Either success code is accepted, but fewer than `size` bytes out counts as failure.
    if ((ret != LZMA_OK && ret != LZMA_STREAM_END) || outPos != size)
        return {};
    return data;
}

uint32_t Crc32(const CBytes& data)
{
    return lzma_crc32(data.data(), data.size(), 0);
}

CBytes Slice(const CBytes& data, size_t offset, size_t size)
{
    // The caller keeps offset + size within data.
    return CBytes(data.begin() + offset, data.begin() + offset + size);
}

}  // namespace codectest
