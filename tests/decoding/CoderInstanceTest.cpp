#include "decoding/CoderInstance.h"

#include <gtest/gtest.h>

#include "decoding/CodecTable.h"
#include "decoding/MethodIds.h"

using namespace NArchive::N7z;

namespace {

// Every codec's decoder is made with the interface its entry promises: filters wrapped in a
// filter adapter, single-stream coders as IStreamCoder, BCJ2 as a four-stream coder.
TEST(CoderInstanceTest, MakesEveryCodecsDecoder)
{
    for (UINT32 i = 0; i < CodecCount(); ++i) {
        const CCodecEntry& entry = CodecAt(i);
        CCoderInstance instance;
        ASSERT_EQ(CreateDecoderForMethod(entry.methodId, instance), S_OK) << entry.name;
        EXPECT_EQ(instance.isFilter, entry.isFilter != FALSE) << entry.name;
        EXPECT_EQ(instance.streamCount, entry.streamCount) << entry.name;
        if (entry.streamCount == 1) {
            ASSERT_TRUE(instance.streamCoder) << entry.name;
            EXPECT_FALSE(instance.multiStreamCoder) << entry.name;
        } else {
            EXPECT_FALSE(instance.streamCoder) << entry.name;
            ASSERT_TRUE(instance.multiStreamCoder) << entry.name;
        }
        if (entry.isFilter) {
            // The adapter works through the pipeline's stream faces, not the filter's.
            CComPtr<IBufferFilter> filter;
            EXPECT_EQ(instance.streamCoder.QueryInterface(filter), E_NOINTERFACE) << entry.name;
            CComPtr<ISequentialWriter> writer;
            EXPECT_EQ(instance.streamCoder.QueryInterface(writer), S_OK) << entry.name;
        }
    }
}

// A method no codec decodes yields an empty instance and S_OK; the caller reports it.
TEST(CoderInstanceTest, UnknownMethodGivesEmptyInstance)
{
    CCoderInstance instance;
    instance.streamCount = 7;
    EXPECT_EQ(CreateDecoderForMethod(kMethodAes256, instance), S_OK);
    EXPECT_FALSE(instance.streamCoder);
    EXPECT_FALSE(instance.multiStreamCoder);
    EXPECT_FALSE(instance.isFilter);
    EXPECT_EQ(instance.streamCount, 0u);
}

// A filter whose adapter answers IDecoderProperties only when the filter has it: Delta does,
// BCJ does not.
TEST(CoderInstanceTest, FilterPropertiesOnlyWhenFilterHasThem)
{
    CCoderInstance delta;
    ASSERT_EQ(CreateDecoderForMethod(kMethodDelta, delta), S_OK);
    CComPtr<IDecoderProperties> props;
    EXPECT_EQ(delta.streamCoder.QueryInterface(props), S_OK);
    CCoderInstance bcj;
    ASSERT_EQ(CreateDecoderForMethod(kMethodBcj, bcj), S_OK);
    EXPECT_NE(bcj.streamCoder.QueryInterface(props), S_OK);
}

}  // namespace
