#include "archive/BufferWriter.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/ComPtr.h"

namespace {

// Writes fill the buffer in order; the last one is cut to the room left.
TEST(BufferWriterTest, CopiesWhatFits)
{
    BYTE buffer[5] = {};
    CComPtr<CBufferWriter> writer = new CBufferWriter(buffer, sizeof(buffer));
    UINT32 processed = 99;
    EXPECT_EQ(S_OK, writer->Write("abc", 3, &processed));
    EXPECT_EQ(3u, processed);
    EXPECT_EQ(S_OK, writer->Write("defg", 4, &processed));
    EXPECT_EQ(2u, processed);
    EXPECT_EQ(0, std::memcmp(buffer, "abcde", 5));
    EXPECT_EQ(5u, writer->Position());
}

// A full buffer refuses a non-empty write with E_FAIL; an empty write is fine.
TEST(BufferWriterTest, FullBufferFails)
{
    BYTE buffer[2] = {};
    CComPtr<CBufferWriter> writer = new CBufferWriter(buffer, sizeof(buffer));
    EXPECT_EQ(S_OK, writer->Write("xy", 2, nullptr));
    UINT32 processed = 7;
    EXPECT_EQ(E_FAIL, writer->Write("z", 1, &processed));
    EXPECT_EQ(0u, processed);
    EXPECT_EQ(S_OK, writer->Write("z", 0, &processed));
}

// It answers IUnknown and ISequentialWriter.
TEST(BufferWriterTest, Interfaces)
{
    BYTE buffer[1] = {};
    CComPtr<CBufferWriter> writer = new CBufferWriter(buffer, 1);
    CComPtr<ISequentialWriter> sequential;
    EXPECT_EQ(S_OK, writer.QueryInterface(sequential));
    CComPtr<IStreamCoder> coder;
    EXPECT_EQ(E_NOINTERFACE, writer.QueryInterface(coder));
}

}  // namespace
