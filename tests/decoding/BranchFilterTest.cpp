#include "decoding/BranchFilter.h"

#include <gtest/gtest.h>

#include "base/ComPtr.h"
#include "support/CodecTestData.h"
#include "support/CreatedAs.h"

namespace {

using codectest::CBytes;

struct CFilterCase {
    const char* name;
    lzma_vli filterId;
    IUnknown* (*createDecoder)();
    IUnknown* (*createEncoder)();
    UINT32 unit;
};

const CFilterCase kFilters[] = {
    {"PPC", LZMA_FILTER_POWERPC, CreatePpcDecoder, CreatePpcEncoder, 4},
    {"IA64", LZMA_FILTER_IA64, CreateIa64Decoder, CreateIa64Encoder, 16},
    {"ARM", LZMA_FILTER_ARM, CreateArmDecoder, CreateArmEncoder, 4},
    {"ARMT", LZMA_FILTER_ARMTHUMB, CreateArmtDecoder, CreateArmtEncoder, 4},
    {"SPARC", LZMA_FILTER_SPARC, CreateSparcDecoder, CreateSparcEncoder, 4},
};

// Runs the filter over the whole buffer in calls of at most `piece` bytes.
void RunFilter(IBufferFilter* filter, CBytes& data, UINT32 piece)
{
    ASSERT_EQ(filter->Reset(), S_OK);
    size_t done = 0;
    while (done < data.size()) {
        const UINT32 size = static_cast<UINT32>(std::min<size_t>(piece, data.size() - done));
        const UINT32 n = filter->Process(data.data() + done, size);
        ASSERT_LE(n, size);
        if (n == 0)
            return;  // the last bytes stay as they are
        done += n;
    }
}

// Each encoder variant matches liblzma's encoder and each decoder undoes it, across calls that
// split units; Reset makes a second run give the same bytes.
TEST(BranchFilterTest, EncodersMatchLiblzmaAndDecodersUndoThem)
{
    const CBytes data = codectest::BranchHeavyBytes(200003, 41);
    for (const CFilterCase& c : kFilters) {
        const CBytes reference = codectest::LiblzmaFiltered(c.filterId, nullptr, data);
        ASSERT_EQ(reference.size(), data.size()) << c.name;
        CComPtr<IBufferFilter> encoder = codectest::CreatedAs<IBufferFilter>(c.createEncoder());
        CComPtr<IBufferFilter> decoder = codectest::CreatedAs<IBufferFilter>(c.createDecoder());
        for (int pass = 0; pass < 2; ++pass) {
            CBytes encoded = data;
            RunFilter(encoder, encoded, 4099);
            EXPECT_TRUE(encoded == reference) << c.name;
            CBytes decoded = reference;
            RunFilter(decoder, decoded, 1003);
            EXPECT_TRUE(decoded == data) << c.name;
        }
    }
}

// A buffer shorter than the filter's unit gives 0; the filters have no properties.
TEST(BranchFilterTest, ShortBufferAndNoProperties)
{
    for (const CFilterCase& c : kFilters) {
        CComPtr<IBufferFilter> filter = codectest::CreatedAs<IBufferFilter>(c.createDecoder());
        CBytes data(c.unit - 1, 0);
        EXPECT_EQ(filter->Process(data.data(), static_cast<UINT32>(data.size())), 0u) << c.name;
        CComPtr<IDecoderProperties> props;
        EXPECT_EQ(filter.QueryInterface(props), E_NOINTERFACE) << c.name;
    }
}

}  // namespace
