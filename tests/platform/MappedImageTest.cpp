#include "platform/MappedImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/FolderQueries.h"
#include "support/TempDirFixture.h"
#include "support/WideText.h"

namespace {

class MappedImageTest : public CTempDirFixture {};

}  // namespace

// The test program's own image: its read-only parts read as the file holds them, its writable
// sections as zeros, and nothing past the image's part of the file.
TEST_F(MappedImageTest, ReadOnlyPartsInFileOrder)
{
    CMappedImage image;
    ASSERT_TRUE(image.Attach(::GetModuleHandleW(nullptr)));
    CWideString path;
    ASSERT_TRUE(GetModulePath(nullptr, path));
    const std::vector<uint8_t> file = ReadWholeFile(Str(path));
    ASSERT_GE(file.size(), image.FileExtent());

    std::vector<uint8_t> seen(image.FileExtent() + 100, 0xEE);
    uint64_t offset = 0;
    // Odd-sized pieces, so that pieces begin and end inside the sections.
    for (uint32_t got = 1; got != 0; offset += got)
        got = image.ReadReadOnlyPart(offset, &seen[offset], 4093);
    EXPECT_EQ(image.FileExtent(), offset);

    EXPECT_TRUE(std::equal(file.begin(), file.begin() + image.HeaderSize(), seen.begin()));
    bool sawWritable = false;
    for (const CImageSection& section : image.Sections()) {
        const auto begin = static_cast<ptrdiff_t>(section.fileOffset);
        const auto end = begin + section.MappedRawSize();
        if (section.MappedRawSize() == 0)
            continue;
        if (section.IsWritable()) {
            sawWritable = true;
            EXPECT_TRUE(std::all_of(seen.begin() + begin, seen.begin() + end, [](uint8_t b) {
                return b == 0;
            })) << section.name;
        } else {
            // The bytes in memory, relocated when the loader moved the image.
            const uint8_t* memory = image.Base() + section.rva;
            EXPECT_TRUE(std::equal(memory, memory + section.MappedRawSize(), seen.begin() + begin))
                << section.name;
        }
    }
    EXPECT_TRUE(sawWritable);
    EXPECT_EQ(0u, image.ReadReadOnlyPart(image.FileExtent(), seen.data(), 10));
}

// Memory that does not begin with the headers of a PE32+ image is refused.
TEST_F(MappedImageTest, RefusesWhatIsNoImage)
{
    std::vector<uint8_t> bytes(8192, 0);
    CMappedImage image;
    EXPECT_FALSE(image.Attach(bytes.data()));
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = 0x80;
    EXPECT_FALSE(image.Attach(bytes.data()));
    EXPECT_FALSE(image.Attach(nullptr));
}
