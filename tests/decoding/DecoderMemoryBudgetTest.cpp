#include "decoding/DecoderMemoryBudget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/7zArchiveHandler.h"
#include "archive/DescribeFolder.h"
#include "archive/SevenZipFormat.h"
#include "decoding/Lzma2StreamDecoder.h"
#include "support/FakeExtractSink.h"
#include "support/FakeRandomReader.h"
#include "support/FixtureFile.h"

namespace {

using NArchive::N7z::C7zArchiveHandler;

constexpr UINT64 kMiB = 1 << 20;

// The dictionary an LZMA or LZMA2 coder's properties state, read here from the published
// property layouts; 0 for other coders.
UINT64 DictionaryOf(const CCoderRecord& coder)
{
    const std::vector<BYTE>& p = coder.properties;
    if (coder.methodId == NArchive::N7z::kMethodLzma && p.size() == 5)
        return p[1] | p[2] << 8 | p[3] << 16 | static_cast<UINT64>(p[4]) << 24;
    if (coder.methodId == NArchive::N7z::kMethodLzma2 && p.size() == 1 && p[0] <= 40)
        return p[0] == 40 ? 0xFFFFFFFF : static_cast<UINT64>(2 | (p[0] & 1)) << (p[0] / 2 + 11);
    return 0;
}

}  // namespace

// The budget never shrinks as the dictionary grows, grows with the processors, holds three
// dictionaries and an LZMA2 decoding thread per processor, and saturates instead of
// overflowing.
TEST(DecoderMemoryBudgetTest, FormulaHoldsWhatEachProcessorMayDecode)
{
    UINT64 previous = 0;
    for (UINT64 dictionary : {0ULL, 4096ULL, kMiB, 16 * kMiB, 64 * kMiB, 1ULL << 32}) {
        SCOPED_TRACE(dictionary);
        for (UINT32 threads : {1u, 2u, 8u}) {
            const UINT64 budget = DecoderMemoryBudget(dictionary, threads);
            EXPECT_GE(budget, threads * (kFolderFixedNeeds + 3 * dictionary));
            EXPECT_GE(budget, threads * Lzma2ThreadMemory(dictionary));
            EXPECT_EQ(budget, threads * DecoderMemoryBudget(dictionary, 1));
        }
        EXPECT_GE(DecoderMemoryBudget(dictionary, 1), previous);
        previous = DecoderMemoryBudget(dictionary, 1);
    }
    EXPECT_EQ(DecoderMemoryBudget(kMiB, 0), DecoderMemoryBudget(kMiB, 1));
    EXPECT_EQ(~0ULL, DecoderMemoryBudget(~0ULL, 0xFFFFFFFF));
}

// Within the budget of its own dictionary an LZMA2 stream is offered every processor: the
// budget costs no decoding speed.
TEST(DecoderMemoryBudgetTest, Lzma2TakesEveryThreadWithinTheBudget)
{
    for (BYTE property : {BYTE{0}, BYTE{16}, BYTE{22}, BYTE{27}, BYTE{34}}) {
        for (UINT32 threads : {2u, 4u, 8u}) {
            SCOPED_TRACE(std::to_string(property) + " " + std::to_string(threads));
            CComPtr<CLzma2StreamDecoder> decoder(new CLzma2StreamDecoder);
            ASSERT_EQ(S_OK, decoder->SetDecoderProperties(&property, 1));
            ASSERT_EQ(S_OK, decoder->SetThreadCount(threads));
            const UINT64 dictionary = Lzma2_DictSizeFromProp(property);
            ASSERT_EQ(S_OK, decoder->SetMemoryLimit(DecoderMemoryBudget(dictionary, threads)));
            CLzma2DecMtProps props;
            EXPECT_EQ(threads, decoder->ChooseThreads(&props));
        }
    }
}

// Archives of independent writers (bsdtar, libarchive's test suite: LZMA, LZMA2, BCJ, BCJ2,
// Delta, stored) extract whole within the budget of their own largest dictionary, on one
// processor or several, folders side by side where the sink offers lanes.
TEST(DecoderMemoryBudgetTest, RealArchivesDecodeWithinTheirDictionarysBudget)
{
    const char* const archives[] = {
        "bsdtar\\decoding-lzma1.7z",
        "bsdtar\\decoding-lzma2.7z",
        "bsdtar\\payload-copy.7z",
        "bsdtar\\payload-lzma1.7z",
        "bsdtar\\payload-lzma2.7z",
        "libarchive\\test_read_format_7zip_lzma1.7z",
        "libarchive\\test_read_format_7zip_lzma1_2.7z",
        "libarchive\\test_read_format_7zip_lzma1_lzma2.7z",
        "libarchive\\test_read_format_7zip_lzma2.7z",
        "libarchive\\test_read_format_7zip_bcj_lzma2.7z",
        "libarchive\\test_read_format_7zip_bcj2_lzma1_1.7z",
        "libarchive\\test_read_format_7zip_bcj2_lzma2_1.7z",
        "libarchive\\test_read_format_7zip_bcj2_copy_lzma.7z",
        "libarchive\\test_read_format_7zip_delta4_lzma2.7z",
    };
    for (const char* name : archives) {
        const std::vector<uint8_t> bytes = ReadFixture(name);
        UINT64 dictionary = 0;
        {
            CFakeRandomReader reader(bytes);
            CComPtr<C7zArchiveHandler> handler(new C7zArchiveHandler(1, ~0ULL));
            ASSERT_EQ(S_OK, handler->Open(&reader, nullptr, nullptr)) << name;
            for (UINT32 folder = 0; folder < handler->Catalog().folderCount; folder++) {
                CFolderRecord record;
                DescribeFolder(handler->Catalog(), folder, record);
                for (const CCoderRecord& coder : record.coders)
                    dictionary = std::max(dictionary, DictionaryOf(coder));
            }
        }
        for (UINT32 threads : {1u, 2u, 4u}) {
            SCOPED_TRACE(std::string(name) + " on " + std::to_string(threads));
            CFakeRandomReader reader(bytes);
            CComPtr<C7zArchiveHandler> handler(
                new C7zArchiveHandler(threads, DecoderMemoryBudget(dictionary, threads)));
            ASSERT_EQ(S_OK, handler->Open(&reader, nullptr, nullptr));
            CFakeExtractSink sink;
            sink.hearsFolderResults = true;
            sink.offersLanes = true;
            EXPECT_EQ(S_OK, handler->Extract(nullptr, 0xFFFFFFFF, /*testMode=*/1, &sink));
            for (const auto& call : sink.CallsOf(CFakeExtractSink::ECall::Result))
                EXPECT_EQ(EItemResult::Ok, call.result);
            handler->Close();
            EXPECT_TRUE(sink.Balanced());
        }
    }
}

// The handler's budget only ever goes down: a limit above it changes nothing.
TEST(DecoderMemoryBudgetTest, HandlerTakesTheLowerLimit)
{
    CComPtr<C7zArchiveHandler> handler(new C7zArchiveHandler(2, 100 * kMiB));
    EXPECT_EQ(S_OK, handler->SetMemoryLimit(200 * kMiB));
    EXPECT_EQ(100 * kMiB, handler->MemoryBudget());
    EXPECT_EQ(S_OK, handler->SetMemoryLimit(30 * kMiB));
    EXPECT_EQ(30 * kMiB, handler->MemoryBudget());
    CComPtr<IMemoryLimitSetting> setting;
    EXPECT_EQ(S_OK, handler->QueryInterface(IMemoryLimitSetting::kId,
                                            reinterpret_cast<void**>(setting.Receive())));
    EXPECT_TRUE(setting);
}
