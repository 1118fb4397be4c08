#include "decoding/codecs/BranchConvert.h"

#include <gtest/gtest.h>

#include "support/CodecTestData.h"

namespace {

using codectest::CBytes;

// A converter of either kind behind one signature; `state` is used by x86 only.
using FConvert = size_t (*)(uint8_t* data, size_t size, uint32_t ip, uint32_t* state, int encoding);

size_t ConvertX86(uint8_t* data, size_t size, uint32_t ip, uint32_t* state, int encoding)
{
    return x86_Convert(data, size, ip, state, encoding);
}

template <size_t (*TConvert)(uint8_t*, size_t, uint32_t, int)>
size_t ConvertStateless(uint8_t* data, size_t size, uint32_t ip, uint32_t*, int encoding)
{
    return TConvert(data, size, ip, encoding);
}

struct CConverterCase {
    const char* name;
    lzma_vli filterId;
    FConvert convert;
    size_t unit;  // bytes a conversion needs at least
};

const CConverterCase kConverters[] = {
    {"x86", LZMA_FILTER_X86, ConvertX86, 5},
    {"PPC", LZMA_FILTER_POWERPC, ConvertStateless<PPC_Convert>, 4},
    {"IA64", LZMA_FILTER_IA64, ConvertStateless<IA64_Convert>, 16},
    {"ARM", LZMA_FILTER_ARM, ConvertStateless<ARM_Convert>, 4},
    {"ARMT", LZMA_FILTER_ARMTHUMB, ConvertStateless<ARMT_Convert>, 4},
    {"SPARC", LZMA_FILTER_SPARC, ConvertStateless<SPARC_Convert>, 4},
};

// Runs a converter over `data` the way a stream filter does: pieces of at most `piece` bytes,
// the unconverted tail of each presented again at the front of the next, the last few bytes left
// as they are.
void ConvertInPieces(const CConverterCase& c, CBytes& data, size_t piece, int encoding)
{
    uint32_t state = 0;
    uint32_t ip = 0;
    size_t done = 0;
    while (done < data.size()) {
        const size_t available = std::min(piece, data.size() - done);
        const size_t converted = c.convert(data.data() + done, available, ip, &state, encoding);
        ASSERT_LE(converted, available);
        if (converted == 0) {
            if (done + available == data.size())
                return;
            // Fewer bytes than a unit: give it more.
            piece = std::max(piece * 2, c.unit);
            continue;
        }
        done += converted;
        ip += static_cast<uint32_t>(converted);
    }
}

struct CDataCase {
    const char* name;
    CBytes data;
};

std::vector<CDataCase> TestData()
{
    std::vector<CDataCase> cases;
    CBytes code = codectest::WineSystemFile("shell32.dll");
    if (code.size() > (1u << 20))
        code.resize((1u << 20) + 3);  // odd tail
    cases.push_back({"shell32.dll", code});
    cases.push_back({"random", codectest::RandomBytes((1 << 18) + 7, 11)});
    cases.push_back({"branch-heavy", codectest::BranchHeavyBytes((1 << 18) + 13, 12)});
    return cases;
}

class BranchConvertTest : public testing::Test {
protected:
    static void SetUpTestSuite() { s_data = new std::vector<CDataCase>(TestData()); }
    static void TearDownTestSuite()
    {
        delete s_data;
        s_data = nullptr;
    }
    static std::vector<CDataCase>* s_data;
};

std::vector<CDataCase>* BranchConvertTest::s_data = nullptr;

// Real machine code from Wine's PE files is present, so the x86 checks see real calls.
TEST_F(BranchConvertTest, WineMachineCodeIsAvailable)
{
    ASSERT_GT((*s_data)[0].data.size(), 1u << 20);
    EXPECT_EQ((*s_data)[0].data[0], 'M');
}

// Every converter encodes exactly like liblzma's filter and decodes liblzma's output back, for
// any split of the data into pieces (whole, pieces that cut units, tiny pieces).
TEST_F(BranchConvertTest, MatchesLiblzmaEncoderForEverySplit)
{
    for (const CConverterCase& c : kConverters) {
        for (const CDataCase& d : *s_data) {
            const CBytes reference = codectest::LiblzmaFiltered(c.filterId, nullptr, d.data);
            ASSERT_EQ(reference.size(), d.data.size()) << c.name << " " << d.name;
            ASSERT_NE(reference, d.data) << c.name << " " << d.name << ": nothing was converted";
            for (size_t piece : {size_t(64) << 20, size_t(4099), size_t(7)}) {
                CBytes encoded = d.data;
                ConvertInPieces(c, encoded, piece, /*encoding=*/1);
                EXPECT_TRUE(encoded == reference) << c.name << " " << d.name << " piece " << piece;
                CBytes decoded = reference;
                ConvertInPieces(c, decoded, piece, /*encoding=*/0);
                EXPECT_TRUE(decoded == d.data) << c.name << " " << d.name << " piece " << piece;
            }
        }
    }
}

// A buffer shorter than one unit converts nothing; one of exactly a unit may convert it all.
TEST_F(BranchConvertTest, ShorterThanUnitGivesZero)
{
    for (const CConverterCase& c : kConverters) {
        CBytes data(c.unit - 1, 0xE8);
        uint32_t state = 0;
        EXPECT_EQ(c.convert(data.data(), data.size(), 0, &state, 0), 0u) << c.name;
        EXPECT_EQ(data, CBytes(c.unit - 1, 0xE8)) << c.name;
    }
}

// The x86 decoder turns a CALL's absolute target back into the displacement from the next
// instruction, and carries over the tail it could not finish.
TEST_F(BranchConvertTest, X86CallTargetAndTail)
{
    // CALL to absolute 0x105 at position 0x10: displacement 0x105 - 0x15 = 0xF0.
    CBytes data = {0x90, 0xE8, 0x05, 0x01, 0x00, 0x00, 0x90, 0xE8, 0x00};
    uint32_t state = 0;
    const size_t done = x86_Convert(data.data(), data.size(), 0x0F, &state, 0);
    EXPECT_EQ(done, 6u);  // the last E8 needs four more bytes
    EXPECT_EQ(CBytes(data.begin(), data.begin() + 6), CBytes({0x90, 0xE8, 0xF0, 0x00, 0x00, 0x00}));
}

}  // namespace
