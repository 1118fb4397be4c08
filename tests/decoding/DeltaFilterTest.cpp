/*
 * Checks the Delta decoder filter against liblzma: random data is encoded with liblzma's byte
 * Delta filter at a known distance, the decoder gets the matching property byte, and it runs in
 * place over the encoded bytes in 999-byte chunks until the original comes back. A second test
 * shows that a property block of the wrong size is refused and leaves the distance as it was.
 */
#include "decoding/DeltaFilter.h"

#include <gtest/gtest.h>

#include "base/ComPtr.h"
#include "support/CodecTestData.h"
#include "support/CreatedAs.h"

namespace {

using codectest::CBytes;

// Uses liblzma's byte-wise Delta encoder, so the result must decode under property byte distance -
// 1.
CBytes DeltaEncoded(const CBytes& data, uint32_t distance)
{
    lzma_options_delta options{};
    options.type = LZMA_DELTA_TYPE_BYTE;
    options.dist = distance;
    return codectest::LiblzmaFiltered(LZMA_FILTER_DELTA, &options, data);
}

// The property byte b sets the distance b + 1: liblzma's Delta output for that distance decodes.
TEST(DeltaFilterTest, PropertyByteSetsDistance)
{
    const CBytes data = codectest::RandomBytes(70001, 51);
    const std::pair<BYTE, uint32_t> cases[] = {{0, 1}, {3, 4}, {254, 255}, {255, 256}};
    for (const auto& c : cases) {
        CComPtr<IBufferFilter> filter = codectest::CreatedAs<IBufferFilter>(CreateDeltaDecoder());
        CComPtr<IDecoderProperties> props;
        ASSERT_EQ(filter.QueryInterface(props), S_OK);
        ASSERT_EQ(props->SetDecoderProperties(&c.first, 1), S_OK);
        ASSERT_EQ(filter->Reset(), S_OK);
        CBytes decoded = DeltaEncoded(data, c.second);
        // The 999-byte chunks cut across every distance, so the filter must carry its history from
        // one Process call into the next; each call must report the whole chunk done.
        for (size_t offset = 0; offset < decoded.size(); offset += 999) {
            const UINT32 size = static_cast<UINT32>(std::min<size_t>(999, decoded.size() - offset));
            EXPECT_EQ(filter->Process(decoded.data() + offset, size), size);
        }
        EXPECT_TRUE(decoded == data) << int(c.first);
    }
}

// A property block of any other size than one byte is refused and keeps the distance.
TEST(DeltaFilterTest, OtherPropertySizesAreInvalid)
{
    CComPtr<IBufferFilter> filter = codectest::CreatedAs<IBufferFilter>(CreateDeltaDecoder());
    CComPtr<IDecoderProperties> props;
    ASSERT_EQ(filter.QueryInterface(props), S_OK);
    const BYTE two[2] = {1, 2};
    EXPECT_EQ(props->SetDecoderProperties(two, 2), E_INVALIDARG);
    EXPECT_EQ(props->SetDecoderProperties(two, 0), E_INVALIDARG);
    ASSERT_EQ(filter->Reset(), S_OK);
    BYTE data[3] = {1, 1, 1};
    // At distance 1 each byte adds the byte before it: {1, 1, 1} becomes {1, 2, 3}.
    EXPECT_EQ(filter->Process(data, 3), 3u);
    EXPECT_EQ(CBytes(data, data + 3), CBytes({1, 2, 3}));  // still distance 1
}

}  // namespace
