#include "decoding/PackInputView.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/FakeRandomReader.h"

namespace {

std::vector<uint8_t> Bytes(size_t count)
{
    std::vector<uint8_t> data(count);
    for (size_t i = 0; i < count; ++i)
        data[i] = static_cast<uint8_t>(i * 3 + 1);
    return data;
}

// Views over one file keep their own positions: reads that alternate between them each get
// their own stream's bytes.
TEST(PackInputViewTest, AlternatingReadsInterleaveCorrectly)
{
    const std::vector<uint8_t> data = Bytes(300);
    CFakeRandomReader file(data);
    {
        CComPtr<CSharedPackInput> shared(new CSharedPackInput(&file, 0));
        CComPtr<ISequentialReader> first(new CPackInputView(shared, 10));
        CComPtr<ISequentialReader> second(new CPackInputView(shared, 200));
        std::vector<uint8_t> gotFirst;
        std::vector<uint8_t> gotSecond;
        for (int round = 0; round < 4; ++round) {
            uint8_t buffer[7];
            UINT32 processed = 0;
            ASSERT_EQ(first->Read(buffer, sizeof(buffer), &processed), S_OK);
            gotFirst.insert(gotFirst.end(), buffer, buffer + processed);
            ASSERT_EQ(second->Read(buffer, sizeof(buffer), &processed), S_OK);
            gotSecond.insert(gotSecond.end(), buffer, buffer + processed);
        }
        EXPECT_EQ(gotFirst, std::vector<uint8_t>(data.begin() + 10, data.begin() + 38));
        EXPECT_EQ(gotSecond, std::vector<uint8_t>(data.begin() + 200, data.begin() + 228));
        EXPECT_EQ(file.Position(), 228u);
    }
    EXPECT_TRUE(file.Balanced());
}

// A view reading on where the shared stream already stands does not need it moved.
TEST(PackInputViewTest, ReadsOnWithoutSeekingWhenInPlace)
{
    const std::vector<uint8_t> data = Bytes(100);
    CFakeRandomReader file(data);
    CComPtr<CSharedPackInput> shared(new CSharedPackInput(&file, 0));
    CComPtr<ISequentialReader> view(new CPackInputView(shared, 0));
    file.FailSeeks(E_FAIL);
    uint8_t buffer[40];
    UINT32 processed = 0;
    EXPECT_EQ(view->Read(buffer, 40, &processed), S_OK);
    EXPECT_EQ(view->Read(buffer, 40, &processed), S_OK);
    EXPECT_EQ(processed, 40u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 40),
              std::vector<uint8_t>(data.begin() + 40, data.begin() + 80));
}

// A failing seek is returned with nothing read.
TEST(PackInputViewTest, SeekFailureIsReturned)
{
    CFakeRandomReader file(Bytes(100));
    CComPtr<CSharedPackInput> shared(new CSharedPackInput(&file, 0));
    CComPtr<ISequentialReader> view(new CPackInputView(shared, 50));
    file.FailSeeks(E_ACCESSDENIED);
    uint8_t buffer[10];
    UINT32 processed = 99;
    EXPECT_EQ(view->Read(buffer, sizeof(buffer), &processed), E_ACCESSDENIED);
    EXPECT_EQ(processed, 0u);
    EXPECT_TRUE(file.ReadSizes().empty());
}

// The shared input answers IUnknown only.
TEST(PackInputViewTest, SharedInputAnswersOnlyIUnknown)
{
    CFakeRandomReader file(Bytes(10));
    CComPtr<CSharedPackInput> shared(new CSharedPackInput(&file, 0));
    void* out = nullptr;
    EXPECT_EQ(shared->QueryInterface(ISequentialReader::kId, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(shared->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<IUnknown*>(shared.Get()));
    shared->Release();
}

}  // namespace

// Readers over one file seek on their own: every origin, end included, moves only the reader's
// position, and reads that alternate between readers each get their own bytes. A seek before
// the start and an unknown origin are refused and change nothing.
TEST(PackInputViewTest, ReadersSeekOnTheirOwn)
{
    const std::vector<uint8_t> data = Bytes(500);
    CFakeRandomReader file(data);
    {
        CComPtr<CSharedPackInput> shared(new CSharedPackInput(&file, 0));
        CComPtr<IRandomReader> first(new CPackInputReader(shared));
        CComPtr<IRandomReader> second(new CPackInputReader(shared));
        UINT64 position = 0;
        ASSERT_EQ(S_OK, first->Seek(-100, /*origin=*/2, &position));
        EXPECT_EQ(400u, position);
        ASSERT_EQ(S_OK, second->Seek(20, /*origin=*/0, &position));
        ASSERT_EQ(S_OK, second->Seek(5, /*origin=*/1, &position));
        EXPECT_EQ(25u, position);
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK), second->Seek(-26, 1, &position));
        EXPECT_EQ(STG_E_INVALIDFUNCTION, second->Seek(0, 3, &position));
        std::vector<uint8_t> gotFirst;
        std::vector<uint8_t> gotSecond;
        for (int round = 0; round < 3; ++round) {
            uint8_t buffer[11];
            UINT32 processed = 0;
            ASSERT_EQ(S_OK, first->Read(buffer, sizeof(buffer), &processed));
            gotFirst.insert(gotFirst.end(), buffer, buffer + processed);
            ASSERT_EQ(S_OK, second->Read(buffer, sizeof(buffer), &processed));
            gotSecond.insert(gotSecond.end(), buffer, buffer + processed);
        }
        EXPECT_EQ(gotFirst, std::vector<uint8_t>(data.begin() + 400, data.begin() + 433));
        EXPECT_EQ(gotSecond, std::vector<uint8_t>(data.begin() + 25, data.begin() + 58));
        ASSERT_EQ(S_OK, first->Seek(0, /*origin=*/1, &position));
        EXPECT_EQ(433u, position);
    }
    EXPECT_TRUE(file.Balanced());
}
