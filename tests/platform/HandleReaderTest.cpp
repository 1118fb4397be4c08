#include "platform/HandleReader.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/ComPtr.h"
#include "support/TempDirFixture.h"

namespace {

class HandleReaderTest : public CTempDirFixture {
protected:
    void SetUp() override
    {
        CTempDirFixture::SetUp();
        for (size_t i = 0; i < m_data.size(); i++)
            m_data[i] = static_cast<uint8_t>(i * 13 + 5);
        ASSERT_TRUE(m_file.OpenForReading(MakeFile(L"file.bin", m_data).c_str(), false));
    }
    void TearDown() override
    {
        EXPECT_TRUE(m_file.Close());
        CTempDirFixture::TearDown();
    }

    std::vector<uint8_t> m_data = std::vector<uint8_t>(10000);
    CFileHandle m_file;
};

}  // namespace

// Two readers over one handle keep positions of their own, whatever the other does to it.
TEST_F(HandleReaderTest, ReadersKeepTheirOwnPositions)
{
    CComPtr<CHandleReader> first(new CHandleReader(m_file));
    CComPtr<CHandleReader> second(new CHandleReader(m_file));
    UINT64 position = 0;
    ASSERT_EQ(S_OK, second->Seek(6000, /*origin=*/0, &position));
    uint8_t a[100];
    uint8_t b[100];
    UINT32 got = 0;
    ASSERT_EQ(S_OK, first->Read(a, 100, &got));
    ASSERT_EQ(100u, got);
    ASSERT_EQ(S_OK, second->Read(b, 100, &got));
    ASSERT_EQ(S_OK, first->Read(a, 100, &got));
    EXPECT_TRUE(std::equal(a, a + 100, m_data.begin() + 100));
    EXPECT_TRUE(std::equal(b, b + 100, m_data.begin() + 6000));
    ASSERT_EQ(S_OK, second->Seek(0, /*origin=*/1, &position));
    EXPECT_EQ(6100u, position);
}

// Seeks from each origin; a position before the start and an unknown origin fail and leave the
// position as it was; reading at the end gives 0 bytes; the size is the file's.
TEST_F(HandleReaderTest, SeeksAndTheEnd)
{
    CComPtr<CHandleReader> reader(new CHandleReader(m_file));
    UINT64 position = 0;
    EXPECT_EQ(S_OK, reader->Seek(-10, /*origin=*/2, &position));
    EXPECT_EQ(9990u, position);
    EXPECT_EQ(S_OK, reader->Seek(-90, /*origin=*/1, &position));
    EXPECT_EQ(9900u, position);
    EXPECT_EQ(ResultFromWindowsError(ERROR_NEGATIVE_SEEK), reader->Seek(-9901, 1, &position));
    EXPECT_EQ(STG_E_INVALIDFUNCTION, reader->Seek(0, 3, &position));
    EXPECT_EQ(S_OK, reader->Seek(0, /*origin=*/1, &position));
    EXPECT_EQ(9900u, position);

    uint8_t bytes[200];
    UINT32 got = 0;
    EXPECT_EQ(S_OK, reader->Read(bytes, 200, &got));
    EXPECT_EQ(100u, got);
    EXPECT_EQ(S_OK, reader->Read(bytes, 200, &got));
    EXPECT_EQ(0u, got);
    EXPECT_EQ(S_OK, reader->Seek(20000, /*origin=*/0, &position));
    EXPECT_EQ(S_OK, reader->Read(bytes, 200, &got));
    EXPECT_EQ(0u, got);

    UINT64 size = 0;
    EXPECT_EQ(S_OK, reader->GetSize(&size));
    EXPECT_EQ(10000u, size);
}
