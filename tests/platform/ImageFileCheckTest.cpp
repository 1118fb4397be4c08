#include "platform/ImageFileCheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/FolderQueries.h"
#include "support/InstallerProgram.h"
#include "support/TempDirFixture.h"
#include "support/WideText.h"

namespace {

// The test program's own image and file stand for the installer's: copies of the file with one
// change each are checked against the image the loader mapped from the original.
class ImageFileCheckTest : public CTempDirFixture {
protected:
    void SetUp() override
    {
        CTempDirFixture::SetUp();
        ASSERT_TRUE(m_image.Attach(::GetModuleHandleW(nullptr)));
        CWideString path;
        ASSERT_TRUE(GetModulePath(nullptr, path));
        m_program = ReadWholeFile(Str(path));
        ASSERT_FALSE(m_program.empty());
    }

    const CImageSection& Section(bool writable) const
    {
        for (const CImageSection& section : m_image.Sections()) {
            if (section.IsWritable() == writable && section.MappedRawSize() > 64 &&
                (writable || (section.characteristics & IMAGE_SCN_MEM_EXECUTE) != 0))
                return section;
        }
        ADD_FAILURE() << "no such section";
        return m_image.Sections().front();
    }

    // The verdict on the file made of `bytes`, with the difference found.
    EImageFileVerdict Check(const CMappedImage& image, const std::vector<uint8_t>& bytes,
                            CImageFileDifference& difference)
    {
        const std::wstring path = MakeFile(L"copy" + std::to_wstring(m_copies++) + L".exe", bytes);
        CFileHandle file;
        EXPECT_TRUE(file.OpenForReading(path.c_str(), false));
        return CheckImageFile(image, file, difference);
    }

    CMappedImage m_image;
    std::vector<uint8_t> m_program;
    int m_copies = 0;
};

struct FileCase {
    const char* name;
    std::vector<uint8_t> bytes;
    EImageFileVerdict verdict;
    uint64_t offset;      // where the difference lies, for a verdict other than Same
    const char* section;  // the section named, for SectionDiffers
};

}  // namespace

// The file the image came from passes, with anything behind it; a change of the headers or of
// the code, or a file cut short, is found where it lies; a writable section is not compared.
TEST_F(ImageFileCheckTest, CopiesWithOneChange)
{
    const CImageSection& code = Section(/*writable=*/false);
    const CImageSection& data = Section(/*writable=*/true);
    auto changed = [this](uint64_t offset) {
        std::vector<uint8_t> bytes = m_program;
        bytes[offset] ^= 0x5A;
        return bytes;
    };
    std::vector<uint8_t> appended = m_program;
    appended.insert(appended.end(), 3000, 0x37);
    const uint64_t codeByte = code.fileOffset + code.MappedRawSize() / 2;
    const uint64_t headerByte = 0x4E;  // in the DOS stub's text
    const uint64_t imageBaseByte = m_image.ImageBaseFieldOffset() + 2;
    const FileCase cases[] = {
        {"the file itself", m_program, EImageFileVerdict::Same, 0, ""},
        {"an archive after it", appended, EImageFileVerdict::Same, 0, ""},
        {"a byte of code", changed(codeByte), EImageFileVerdict::SectionDiffers, codeByte,
         code.name},
        {"a byte of the headers", changed(headerByte), EImageFileVerdict::HeadersDiffer, headerByte,
         ""},
        {"a byte of writable data", changed(data.fileOffset + data.MappedRawSize() / 2),
         EImageFileVerdict::Same, 0, ""},
        {"one byte short",
         std::vector<uint8_t>(m_program.begin(), m_program.begin() + m_image.FileExtent() - 1),
         EImageFileVerdict::TooShort, m_image.FileExtent() - 1, ""},
    };
    for (const FileCase& c : cases) {
        CImageFileDifference difference;
        EXPECT_EQ(c.verdict, Check(m_image, c.bytes, difference)) << c.name;
        if (c.verdict != EImageFileVerdict::Same) {
            EXPECT_EQ(c.offset, difference.fileOffset) << c.name;
            EXPECT_STREQ(c.section, difference.section) << c.name;
        }
    }
    // Another linked base shows in the headers, or, where the loader wrote its own address over
    // the field, in every relocated value.
    CImageFileDifference difference;
    EXPECT_NE(EImageFileVerdict::Same, Check(m_image, changed(imageBaseByte), difference));
}

// A copy that names a certificate table, loaded at another address than it was linked for (the
// test program holds that one) with its base relocations applied: they are undone before
// comparing, and the file must end exactly where the table does.
TEST_F(ImageFileCheckTest, MovedImageWithACertificateTable)
{
    std::vector<uint8_t> signedCopy = MarkedAsLibrary(m_program);
    signedCopy.resize(m_image.FileExtent());
    const uint32_t tableOffset = static_cast<uint32_t>(signedCopy.size());
    const uint32_t tableSize = 24;
    signedCopy.insert(signedCopy.end(), tableSize, 0xC5);
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, signedCopy.data(), sizeof(dos));
    const size_t entry = static_cast<size_t>(dos.e_lfanew) +
                         offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                         offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) +
                         IMAGE_DIRECTORY_ENTRY_SECURITY * sizeof(IMAGE_DATA_DIRECTORY);
    const IMAGE_DATA_DIRECTORY table = {tableOffset, tableSize};
    std::memcpy(&signedCopy[entry], &table, sizeof(table));

    const std::wstring path = MakeFile(L"signed.exe", signedCopy);
    const HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(nullptr, module) << ::GetLastError();
    CMappedImage moved;
    ASSERT_TRUE(moved.Attach(module));
    EXPECT_NE(moved.Base(), m_image.Base());

    CImageFileDifference difference;
    CFileHandle file;
    ASSERT_TRUE(file.OpenForReading(path.c_str(), false));
    EXPECT_EQ(EImageFileVerdict::Same, CheckImageFile(moved, file, difference))
        << difference.section << " at " << difference.fileOffset;
    ASSERT_TRUE(file.Close());

    std::vector<uint8_t> longer = signedCopy;
    longer.push_back(0);
    EXPECT_EQ(EImageFileVerdict::SignatureEnd, Check(moved, longer, difference));
    EXPECT_EQ(longer.size(), difference.fileOffset);
    const std::vector<uint8_t> shorter(signedCopy.begin(), signedCopy.end() - 1);
    EXPECT_EQ(EImageFileVerdict::SignatureEnd, Check(moved, shorter, difference));
    // The same file checked against the image at its linked place differs in its headers.
    EXPECT_EQ(EImageFileVerdict::HeadersDiffer, Check(m_image, signedCopy, difference));
    ::FreeLibrary(module);
}
