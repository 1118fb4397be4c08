#include "decoding/BondPipe.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

#include "base/ComPtr.h"

namespace {

class BondPipeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pipe.Reset();
        ISequentialReader* reader = nullptr;
        ISequentialWriter* writer = nullptr;
        ASSERT_EQ(m_pipe.CreateFaces(&reader, &writer), S_OK);
        m_reader.Attach(reader);
        m_writer.Attach(writer);
    }

    CBondPipe m_pipe;
    CComPtr<ISequentialReader> m_reader;
    CComPtr<ISequentialWriter> m_writer;
};

// A reader whose writer face is gone reads 0 bytes with S_OK, again and again.
TEST_F(BondPipeTest, ReaderSeesEndAfterWriterDropped)
{
    m_writer.Release();
    BYTE buffer[16];
    for (int i = 0; i < 2; ++i) {
        UINT32 processed = 99;
        EXPECT_EQ(m_reader->Read(buffer, sizeof(buffer), &processed), S_OK);
        EXPECT_EQ(processed, 0u);
    }
}

// A writer whose reader dropped its face before taking anything gets RESULT_WRITE_STOPPED, and
// so does every later write, without waiting.
TEST_F(BondPipeTest, WriterStoppedWhenReaderDroppedFirst)
{
    m_reader.Release();
    const BYTE data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 3; ++i) {
        UINT32 processed = 99;
        EXPECT_EQ(m_writer->Write(data, sizeof(data), &processed), RESULT_WRITE_STOPPED);
        EXPECT_EQ(processed, 0u);
    }
}

// Empty requests return at once on both faces.
TEST_F(BondPipeTest, EmptyRequestsReturnAtOnce)
{
    UINT32 processed = 99;
    EXPECT_EQ(m_writer->Write(nullptr, 0, &processed), S_OK);
    EXPECT_EQ(processed, 0u);
    processed = 99;
    EXPECT_EQ(m_reader->Read(nullptr, 0, &processed), S_OK);
    EXPECT_EQ(processed, 0u);
}

// One write is taken by several smaller reads straight from the writer's buffer; the writer
// resumes only when all of it was taken, and the reader then sees the end.
TEST_F(BondPipeTest, WriteTakenInPiecesThenEnd)
{
    std::vector<BYTE> data(100);
    std::iota(data.begin(), data.end(), static_cast<BYTE>(0));
    HRESULT writeResult = E_FAIL;
    UINT32 written = 0;
    ISequentialWriter* writer = m_writer.Detach();
    std::thread producer([&] {
        writeResult = writer->Write(data.data(), static_cast<UINT32>(data.size()), &written);
        writer->Release();
    });
    std::vector<BYTE> received;
    std::vector<UINT32> pieces;
    for (;;) {
        BYTE buffer[30];
        UINT32 processed = 0;
        ASSERT_EQ(m_reader->Read(buffer, sizeof(buffer), &processed), S_OK);
        if (processed == 0)
            break;
        pieces.push_back(processed);
        received.insert(received.end(), buffer, buffer + processed);
    }
    producer.join();
    EXPECT_EQ(writeResult, S_OK);
    EXPECT_EQ(written, 100u);
    EXPECT_EQ(received, data);
    EXPECT_EQ(pieces, (std::vector<UINT32>{30, 30, 30, 10}));
    EXPECT_EQ(m_pipe.BytesPassed(), 100u);
}

// A reader that takes part of a write and then drops its face releases the writer with the
// part taken; the next write is stopped.
TEST_F(BondPipeTest, ReaderDroppedAfterPartOfAWrite)
{
    std::vector<BYTE> data(64, 0x5A);
    HRESULT first = E_FAIL;
    HRESULT second = E_FAIL;
    UINT32 written = 0;
    ISequentialWriter* writer = m_writer.Detach();
    std::thread producer([&] {
        first = writer->Write(data.data(), static_cast<UINT32>(data.size()), &written);
        UINT32 more = 0;
        second = writer->Write(data.data(), static_cast<UINT32>(data.size()), &more);
        writer->Release();
    });
    BYTE buffer[20];
    UINT32 processed = 0;
    ASSERT_EQ(m_reader->Read(buffer, sizeof(buffer), &processed), S_OK);
    EXPECT_EQ(processed, 20u);
    m_reader.Release();
    producer.join();
    EXPECT_EQ(first, S_OK);
    EXPECT_EQ(written, 20u);
    EXPECT_EQ(second, RESULT_WRITE_STOPPED);
}

// Many writes of odd sizes arrive complete and in order through reads of other sizes.
TEST_F(BondPipeTest, StreamsManyWrites)
{
    std::vector<BYTE> data(200000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<BYTE>(i * 7 + i / 251);
    ISequentialWriter* writer = m_writer.Detach();
    HRESULT writeResult = S_OK;
    std::thread producer([&] {
        size_t offset = 0;
        UINT32 size = 1;
        while (offset < data.size() && writeResult == S_OK) {
            const UINT32 n = static_cast<UINT32>(std::min<size_t>(size, data.size() - offset));
            UINT32 processed = 0;
            writeResult = writer->Write(data.data() + offset, n, &processed);
            offset += processed;
            size = size * 3 % 7919 + 1;
        }
        writer->Release();
    });
    std::vector<BYTE> received;
    UINT32 size = 5;
    for (;;) {
        std::vector<BYTE> buffer(size);
        UINT32 processed = 0;
        ASSERT_EQ(m_reader->Read(buffer.data(), size, &processed), S_OK);
        if (processed == 0)
            break;
        received.insert(received.end(), buffer.begin(), buffer.begin() + processed);
        size = size * 5 % 4099 + 1;
    }
    producer.join();
    EXPECT_EQ(writeResult, S_OK);
    EXPECT_EQ(received, data);
    EXPECT_EQ(m_pipe.BytesPassed(), data.size());
}

}  // namespace
