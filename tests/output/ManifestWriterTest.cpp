#include "output/ManifestWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace NManifestFormat;

namespace {

const uint8_t kSeed[kSeedSize] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

CManifestItem Item(const std::string& path, uint8_t mark)
{
    CManifestItem item;
    item.path = path;
    std::memset(item.digest, mark, sizeof(item.digest));
    return item;
}

std::vector<uint8_t> Blob(const std::vector<CManifestItem>& items)
{
    std::vector<uint8_t> blob;
    std::string error;
    EXPECT_TRUE(WriteManifestBlob(items, kSeed, /*largestDictionary=*/std::nullopt, blob, error))
        << error;
    return blob;
}

}  // namespace

// The blob shows no path and no digest in plain, and the same items and seed give the same
// bytes whatever order they come in.
TEST(ManifestWriterTest, BlobIsMaskedAndReproducible)
{
    std::vector<CManifestItem> items = {Item("SetupVellicor.exe", 0xAA),
                                        Item("docs\\readme.txt", 0)};
    const std::vector<uint8_t> blob = Blob(items);
    const std::string text(blob.begin(), blob.end());
    EXPECT_EQ(text.find("SetupVellicor"), std::string::npos);
    EXPECT_EQ(text.find("readme"), std::string::npos);
    EXPECT_EQ(text.find(std::string(8, '\xAA')), std::string::npos);
    EXPECT_EQ(text.find(std::string(8, '\0'), kHeaderSize), std::string::npos);
    std::swap(items[0], items[1]);
    EXPECT_EQ(Blob(items), blob);
    // Per entry two counts, the path and its kind (size 0: one byte).
    EXPECT_EQ(blob.size(), BlobSize(2, 2 + 17 + 1 + 2 + 15 + 1));
}

// Paths and sizes the format cannot hold are refused by the writer.
TEST(ManifestWriterTest, RefusesWhatItCannotStore)
{
    CManifestItem huge = Item("huge.bin", 1);
    huge.size = kMaxFileBytes;
    CManifestItem one = Item("one.bin", 1);
    one.size = 1;
    const std::vector<std::vector<CManifestItem>> refused = {
        {Item(std::string(), 1)},
        {Item(std::string("\xff"), 1)},
        {Item(std::string(kMaxPathBytes + 1, 'a'), 1)},
        // The sum of the sizes must stay within kMaxFileBytes too.
        {huge, one},
    };
    for (const std::vector<CManifestItem>& items : refused) {
        std::vector<uint8_t> blob;
        std::string error;
        EXPECT_FALSE(WriteManifestBlob(items, kSeed, 0, blob, error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(blob.empty());
    }
    std::vector<uint8_t> blob;
    std::string error;
    EXPECT_TRUE(
        WriteManifestBlob({Item(std::string(kMaxPathBytes, 'a'), 1)}, kSeed, 0, blob, error));
    EXPECT_TRUE(WriteManifestBlob({huge}, kSeed, 0, blob, error)) << error;
}
