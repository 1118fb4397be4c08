#include "decoding/X86Filter.h"

#include <gtest/gtest.h>

#include "base/ComPtr.h"
#include "support/CodecTestData.h"
#include "support/CreatedAs.h"

namespace {

using codectest::CBytes;

// The creating function hands over an object nobody holds yet; the filter has no properties.
TEST(X86FilterTest, CreatedWithoutReferenceAndWithoutProperties)
{
    IUnknown* object = CreateX86Filter();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->AddRef(), 1u);
    void* out = object;
    EXPECT_EQ(object->QueryInterface(IDecoderProperties::kId, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(object->Release(), 0u);
}

// Process converts in place from where the last call stopped; Reset starts the stream over.
TEST(X86FilterTest, ProcessCarriesPositionAndResetRestarts)
{
    CBytes code = codectest::WineSystemFile("kernel32.dll");
    ASSERT_GT(code.size(), 100000u);
    code.resize(100000);
    const CBytes filtered = codectest::LiblzmaFiltered(LZMA_FILTER_X86, nullptr, code);
    CComPtr<IBufferFilter> filter = codectest::CreatedAs<IBufferFilter>(CreateX86Filter());
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(filter->Reset(), S_OK);
        CBytes data = filtered;
        UINT32 done = 0;
        while (data.size() - done >= 5) {
            const UINT32 size = std::min<UINT32>(1000, static_cast<UINT32>(data.size() - done));
            const UINT32 n = filter->Process(data.data() + done, size);
            ASSERT_GT(n, 0u);
            done += n;
        }
        EXPECT_TRUE(data == code) << pass;
    }
}

// Fewer than five bytes cannot hold a CALL: nothing is converted.
TEST(X86FilterTest, ShortBufferGivesZero)
{
    CComPtr<IBufferFilter> filter = codectest::CreatedAs<IBufferFilter>(CreateX86Filter());
    BYTE data[4] = {0xE8, 0x00, 0x00, 0x00};
    EXPECT_EQ(filter->Process(data, sizeof(data)), 0u);
}

}  // namespace
