/*
 * Turns liblzma results into text and fixes coder properties. MakeLzmaOptions starts from a
 * preset, shrinks the dictionary toward the data size, then rounds it up to a size the LZMA2
 * property byte states exactly. LzmaProperties then packs those options into the LZMA header
 * bytes.
 */
#include "LzmaStream.h"

std::string DescribeLzmaResult(lzma_ret result)
{
    switch (result) {
    case LZMA_OK:
        return "ok";
    case LZMA_STREAM_END:
        return "end of stream";
    case LZMA_MEM_ERROR:
        return "liblzma: out of memory";
    case LZMA_MEMLIMIT_ERROR:
        return "liblzma: memory limit reached";
    case LZMA_OPTIONS_ERROR:
        return "liblzma: unsupported options";
    case LZMA_DATA_ERROR:
        return "liblzma: corrupt data";
    case LZMA_BUF_ERROR:
        return "liblzma: no progress possible";
    case LZMA_PROG_ERROR:
        return "liblzma: programming error";
    default:
        return "liblzma: error " + std::to_string(static_cast<int>(result));
    }
}

namespace {

// The LZMA2 property byte p stands for (2 | (p & 1)) << (p / 2 + 11), p = 0..39.
uint32_t DictionaryOfProperty(uint8_t property)
{
    return (2u | (property & 1u)) << (property / 2 + 11);
}

}  // namespace

uint8_t Lzma2DictionaryProperty(uint32_t dictionarySize)
{
    // Returns the smallest property whose size covers dictionarySize: 4096 gives 0 and 5000 gives
    // 1 (6144).
    for (uint8_t property = 0; property < 40; ++property) {
        if (DictionaryOfProperty(property) >= dictionarySize)
            return property;
    }
    return 40;
}

bool MakeLzmaOptions(uint32_t level, uint64_t dataSize, lzma_options_lzma& options,
                     std::string& error)
{
    if (lzma_lzma_preset(&options, level)) {
        error = "unknown compression level " + std::to_string(level & ~LZMA_PRESET_EXTREME);
        return false;
    }
    // 4096 is the size property 0 states. The preset's dictionary only ever shrinks here and never
    // grows.
    const uint64_t wanted = dataSize < 4096 ? 4096 : dataSize;
    if (wanted < options.dict_size) {
        const uint32_t small = static_cast<uint32_t>(wanted);
        options.dict_size = DictionaryOfProperty(Lzma2DictionaryProperty(small));
    }
    options.dict_size = DictionaryOfProperty(Lzma2DictionaryProperty(options.dict_size));
    return true;
}

void LzmaProperties(const lzma_options_lzma& options, uint8_t properties[5])
{
    // With lc 3, lp 0 and pb 2 this is (2*5+0)*9+3 = 93.
    properties[0] = static_cast<uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc);
    for (int i = 0; i < 4; ++i) {
        // Byte i takes bits 8i to 8i+7, so the least significant byte comes first.
        properties[1 + i] = static_cast<uint8_t>(options.dict_size >> (8 * i));
    }
}
