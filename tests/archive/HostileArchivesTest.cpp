#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/7zArchiveHandler.h"
#include "archive/DescribeFolder.h"
#include "archive/PropertyIds.h"
#include "decoding/DecoderMemoryBudget.h"
#include "decoding/FolderDecoder.h"
#include "decoding/LzmaStreamDecoder.h"
#include "platform/PropertyValue.h"
#include "support/FakeRandomReader.h"
#include "support/FakeStreams.h"
#include "support/FixtureFile.h"

// The hostile archives of tests/fixtures/hostile (tests/fixtures/make-hostile-7z.py: headers by
// hand, compressed parts by liblzma) through the real handler and folder decoder: each is
// refused, or decoded, without taking what its header asks for.

namespace {

// A fixture's file name as a test name: without ".7z", dashes as underscores.
std::string CaseNameOf(const std::string& fileName)
{
    std::string name = fileName.substr(0, fileName.size() - 3);
    for (char& c : name) {
        if (c == '-')
            c = '_';
    }
    return name;
}

using NArchive::N7z::C7zArchiveHandler;

constexpr UINT64 kMiB = 1 << 20;
constexpr UINT64 kGiB = kMiB << 10;

std::vector<uint8_t> Hostile(const std::string& name)
{
    return ReadFixture("hostile\\" + name);
}

struct COpenRow {
    const char* name;
    HRESULT result;
    UINT32 errorFlags;
};

void PrintTo(const COpenRow& row, std::ostream* out)
{
    *out << row.name;
}

class HostileHeaderTest : public ::testing::TestWithParam<COpenRow> {};

// Headers that ask for more than they hold are refused with the header error, before the
// memory they ask for is taken; the others open.
TEST_P(HostileHeaderTest, OpensOrRefuses)
{
    const COpenRow& row = GetParam();
    CFakeRandomReader reader(Hostile(row.name));
    {
        CComPtr<C7zArchiveHandler> handler = new C7zArchiveHandler(2, 2 * kGiB);
        EXPECT_EQ(row.result, handler->Open(&reader, nullptr, nullptr));
        CPropertyValue flags;
        ASSERT_EQ(S_OK, handler->GetHandlerProperty(kpidErrorFlags, &flags));
        EXPECT_EQ(row.errorFlags, flags.ulVal);
    }
    EXPECT_TRUE(reader.Balanced());
}

const COpenRow kOpenRows[] = {
    // Three folders of 1 GiB: refused before the first is decoded.
    {"encoded-header-three-folders.7z", S_FALSE, kErrorFlagHeadersError},
    // One folder of 160 MiB: more than a header read may take.
    {"encoded-header-over-budget.7z", S_FALSE, kErrorFlagHeadersError},
    {"encoded-header-extra-stream.7z", S_FALSE, kErrorFlagHeadersError},
    // 2^31 - 1 empty items: 256 MiB of bits, more than the budget, never decoded.
    {"empty-items-2g.7z", S_FALSE, kErrorFlagHeadersError},
    // 2^26 empty items: 8 MiB of bits decode, the items they ask for do not fit.
    {"empty-items-64m.7z", S_FALSE, kErrorFlagHeadersError},
    // 2^31 - 1 items in a header of 32 bytes.
    {"empty-items-plain.7z", S_FALSE, kErrorFlagHeadersError},
    // 2^17 unnamed empty items fit the budget (their memory is small): the archive opens.
    {"empty-items-128k.7z", S_OK, 0},
    // Headers that are fine; their folders are the hostile part.
    {"lzma-4gib-dictionary.7z", S_OK, 0},
    {"lzma-output-claim.7z", S_OK, 0},
    {"lzma-chain-over-budget.7z", S_OK, 0},
    {"packed-offset-overflow.7z", S_OK, 0},
    {"packed-size-beyond-end.7z", S_OK, 0},
    {"item-claims-300mib.7z", S_OK, 0},
    {"stream-longer-than-item.7z", S_OK, 0},
    {"lzma-64mib-dictionary-300mib.7z", S_OK, 0},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, HostileHeaderTest, ::testing::ValuesIn(kOpenRows),
                         [](const ::testing::TestParamInfo<COpenRow>& info) {
                             return CaseNameOf(info.param.name);
                         });

// The one folder of a hostile archive as the extraction decodes it: the whole folder, with two
// threads and a budget of 2 GiB unless another is given.
struct CFolderRun {
    HRESULT result = E_FAIL;
    std::vector<uint8_t> output;
    UINT64 firstCoderMemory = 0;  // what coder 0 said it would take, when it was made
    bool mixerMade = false;
};

CFolderRun DecodeHostileFolder(const std::string& name, UINT64 memoryLimit = 2 * kGiB)
{
    CFolderRun run;
    CFakeRandomReader reader(Hostile(name));
    CComPtr<C7zArchiveHandler> handler = new C7zArchiveHandler(2, 2 * kGiB);
    EXPECT_EQ(S_OK, handler->Open(&reader, nullptr, nullptr));
    const CArchiveCatalog& catalog = handler->Catalog();
    EXPECT_EQ(1u, catalog.folderCount);
    if (catalog.folderCount != 1)
        return run;
    CFolderRecord folder;
    DescribeFolder(catalog, 0, folder);
    CFolderSizes sizes;
    sizes.packedStreamPositions = &catalog.packedStreamPositions;
    sizes.coderOutputSizes = &catalog.coderOutputSizes;
    {
        CFolderDecoder decoder;
        CFakeWriter output;
        bool dataAfterEnd = false;
        CFolderDecodeRequest request;
        request.input = &reader;
        request.dataStart = catalog.dataStart;
        request.folder = &folder;
        request.sizes = sizes;
        request.output = &output;
        request.multithreading = true;
        request.threadCount = 2;
        request.memoryLimit = memoryLimit;
        run.result = decoder.DecodeFolder(request, &dataAfterEnd);
        run.output = output.Bytes();
        run.mixerMade = decoder.Mixer() != nullptr;
        if (run.mixerMade) {
            CComPtr<IMemoryUse> use;
            CComPtr<IUnknown> coder(decoder.Mixer()->CoderAt(0));
            if (coder.QueryInterface(use) == S_OK) {
                const UINT64 in = catalog.FolderPackedSize(0);
                const UINT64 out = catalog.FolderOutputSize(0);
                const UINT64* inSizes[] = {&in};
                EXPECT_EQ(S_OK, use->GetMemoryUse(inSizes, 1, &out, &run.firstCoderMemory));
            }
        }
        EXPECT_TRUE(output.Balanced());
    }
    handler->Close();
    EXPECT_TRUE(reader.Balanced());
    return run;
}

// A 6-byte LZMA item whose properties ask for a 4 GiB dictionary decodes with the smallest
// dictionary liblzma has: the output is all a match can reach back into.
TEST(HostileFolderTest, HugeDictionaryOfASmallItem)
{
    const CFolderRun run = DecodeHostileFolder("lzma-4gib-dictionary.7z");
    EXPECT_EQ(S_OK, run.result);
    EXPECT_EQ(std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o', '\n'}), run.output);
    EXPECT_LT(run.firstCoderMemory, 4 * kMiB);
}

struct CFolderRow {
    const char* name;
    HRESULT result;
};

class HostileFolderRefusalTest : public ::testing::TestWithParam<CFolderRow> {};

// Folders whose sizes or offsets the archive cannot back are data errors, and folders whose
// coders would need more than the budget are out of memory; both before anything is decoded.
TEST_P(HostileFolderRefusalTest, RefusedBeforeDecoding)
{
    const CFolderRun run = DecodeHostileFolder(GetParam().name);
    EXPECT_EQ(GetParam().result, run.result);
    EXPECT_TRUE(run.output.empty());
}

const CFolderRow kFolderRows[] = {
    // A chained LZMA decoder claims 4 GiB out of a few packed bytes.
    {"lzma-output-claim.7z", S_FALSE},
    // 31 dictionaries of 4 GiB that each stage's claims allow, beyond the budget.
    {"lzma-chain-over-budget.7z", E_OUTOFMEMORY},
    // The packed stream starts 2^63 bytes in, or claims 1 TiB: no failed seek, a data error.
    {"packed-offset-overflow.7z", S_FALSE},
    {"packed-size-beyond-end.7z", S_FALSE},
};

// 300 MiB under properties that ask for a 64 MiB dictionary: within what an installer made with
// such dictionaries allows, but refused before anything is decoded by one whose archive's
// largest dictionary is 1 MiB.
TEST(HostileFolderTest, DictionaryBeyondTheRecordedOneIsRefused)
{
    const CFolderRun run = DecodeHostileFolder("lzma-64mib-dictionary-300mib.7z",
                                               DecoderMemoryBudget(kMiB, 2));
    EXPECT_EQ(E_OUTOFMEMORY, run.result);
    EXPECT_TRUE(run.output.empty());
    EXPECT_GT(run.firstCoderMemory, 64 * kMiB);
    EXPECT_LE(run.firstCoderMemory, DecoderMemoryBudget(64 * kMiB, 2));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostileFolderRefusalTest, ::testing::ValuesIn(kFolderRows),
                         [](const ::testing::TestParamInfo<CFolderRow>& info) {
                             return CaseNameOf(info.param.name);
                         });

}  // namespace
