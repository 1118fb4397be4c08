#include "archive/DescribeFolder.h"

#include <gtest/gtest.h>

#include "archive/HeaderExceptions.h"
#include "archive/SevenZipFormat.h"

using namespace NArchive::N7z;

namespace {

using NArchive::N7z::CUnsupportedFeatureException;

// A catalog whose only folder has the given description and final coder.
CArchiveCatalog CatalogWith(const std::vector<BYTE>& description, UINT8 finalCoder = 0)
{
    CArchiveCatalog catalog;
    catalog.folderCount = 1;
    catalog.folderCoderData = description;
    catalog.folderCoderDataOffsets = {0, description.size()};
    catalog.folderFinalCoder = {finalCoder};
    return catalog;
}

// One LZMA coder with five property bytes: one input, the packed stream 0.
TEST(DescribeFolderTest, SingleCoderWithProperties)
{
    const CArchiveCatalog catalog = CatalogWith(
        {0x01, 0x23, 0x03, 0x01, 0x01, 0x05, 0x5D, 0x00, 0x00, 0x10, 0x00});
    CFolderRecord folder;
    DescribeFolder(catalog, 0, folder);
    ASSERT_EQ(1u, folder.coders.size());
    EXPECT_EQ(kMethodLzma, folder.coders[0].methodId);
    EXPECT_EQ(1u, folder.coders[0].inputCount);
    EXPECT_EQ((std::vector<BYTE>{0x5D, 0x00, 0x00, 0x10, 0x00}), folder.coders[0].properties);
    EXPECT_TRUE(folder.bonds.empty());
    EXPECT_EQ(std::vector<UINT32>{0}, folder.packedInputs);
    EXPECT_EQ(0u, folder.finalCoder);
}

// A BCJ2 folder: four coders, three bonds, four packed inputs in stored order.
TEST(DescribeFolderTest, Bcj2Folder)
{
    const std::vector<BYTE> description = {
        0x04,                                                        // four coders
        0x14, 0x03, 0x03, 0x01, 0x1B, 0x04, 0x01,                    // BCJ2: 4 inputs, 1 output
        0x23, 0x03, 0x01, 0x01, 0x05, 0x5D, 0x00, 0x00, 0x01, 0x00,  // LZMA
        0x23, 0x03, 0x01, 0x01, 0x05, 0x5D, 0x00, 0x00, 0x01, 0x00,  // LZMA
        0x23, 0x03, 0x01, 0x01, 0x05, 0x5D, 0x00, 0x00, 0x01, 0x00,  // LZMA
        0x00, 0x01, 0x01, 0x02, 0x02, 0x03,  // bonds: input 0 <- coder 1, 1 <- 2, 2 <- 3
        0x03, 0x04, 0x05, 0x06,              // packed inputs
    };
    CFolderRecord folder;
    DescribeFolder(CatalogWith(description), 0, folder);
    ASSERT_EQ(4u, folder.coders.size());
    EXPECT_EQ(kMethodBcj2, folder.coders[0].methodId);
    EXPECT_EQ(4u, folder.coders[0].inputCount);
    EXPECT_TRUE(folder.coders[0].properties.empty());
    ASSERT_EQ(3u, folder.bonds.size());
    EXPECT_EQ(1u, folder.bonds[0].coderIndex);
    EXPECT_EQ(2u, folder.bonds[2].inputIndex);
    EXPECT_EQ(3u, folder.bonds[2].coderIndex);
    EXPECT_EQ((std::vector<UINT32>{3, 4, 5, 6}), folder.packedInputs);
}

// With one packed stream it is the lowest input no bond names; the final coder is the catalog's.
TEST(DescribeFolderTest, ImplicitPackedInputAndCatalogFinalCoder)
{
    // BCJ then LZMA: input 0 (of BCJ) is fed by coder 1, input 1 (of LZMA) is packed.
    const std::vector<BYTE> description = {0x02, 0x04, 0x03, 0x03, 0x01, 0x03,
                                           0x03, 0x03, 0x01, 0x01, 0x00, 0x01};
    CFolderRecord folder;
    DescribeFolder(CatalogWith(description, /*finalCoder=*/0), 0, folder);
    ASSERT_EQ(2u, folder.coders.size());
    EXPECT_EQ(kMethodBcj, folder.coders[0].methodId);
    EXPECT_EQ(std::vector<UINT32>{1}, folder.packedInputs);
    EXPECT_EQ(0u, folder.finalCoder);
}

// A description with bytes after its end throws the integer 20120424.
TEST(DescribeFolderTest, TrailingBytesThrowInteger)
{
    try {
        CFolderRecord folder;
        DescribeFolder(CatalogWith({0x01, 0x01, 0x00, 0xEE}), 0, folder);
        FAIL() << "no exception";
    } catch (int code) {
        EXPECT_EQ(20120424, code);
    }
}

// Zero coders, flag bits 0xC0, and method IDs longer than 8 bytes or than the bytes left are
// unsupported.
TEST(DescribeFolderTest, UnsupportedDescriptions)
{
    const std::vector<std::vector<BYTE>> descriptions = {
        {0x00},
        {0x01, 0x81, 0x00},
        {0x01, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9},
        {0x01, 0x04, 0x03, 0x01},
    };
    for (const std::vector<BYTE>& description : descriptions) {
        CFolderRecord folder;
        EXPECT_THROW(DescribeFolder(CatalogWith(description), 0, folder),
                     CUnsupportedFeatureException);
    }
}

// The second folder's description starts at its own offset.
TEST(DescribeFolderTest, SecondFolder)
{
    CArchiveCatalog catalog;
    catalog.folderCount = 2;
    catalog.folderCoderData = {0x01, 0x01, 0x00, 0x01, 0x21, 0x21, 0x01, 0x18};
    catalog.folderCoderDataOffsets = {0, 3, 8};
    catalog.folderFinalCoder = {0, 0};
    CFolderRecord folder;
    DescribeFolder(catalog, 1, folder);
    ASSERT_EQ(1u, folder.coders.size());
    EXPECT_EQ(0x21u, folder.coders[0].methodId);
    EXPECT_EQ(std::vector<BYTE>{0x18}, folder.coders[0].properties);
}

}  // namespace
