#include "launcher/Messages.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ProgramInstance.h"
#include "platform/ResourceText.h"
#include "resources/ResourceIds.h"
#include "support/WideText.h"

namespace {

// The string table entries compiled into the program (this test program links the same
// resources).
TEST(MessagesTest, LoadsTheStringTable)
{
    g_programInstance = ::GetModuleHandleW(nullptr);
    EXPECT_EQ(L"Vellicor\" Extraction Failed",
              Str(LoadResourceText(IDS_EXTRACTION_FAILED_CAPTION)));
    EXPECT_EQ(L"Failed to open, extract all files before executing.",
              Str(LoadResourceText(IDS_EXTRACTION_DATA_ERROR)));
    EXPECT_EQ(L"Cannot create folder '{0}'", Str(LoadResourceText(IDS_CANNOT_CREATE_FOLDER)));
    EXPECT_EQ(L"Extracting", Str(LoadResourceText(IDS_EXTRACTING)));
    EXPECT_TRUE(LoadResourceText(12345).IsEmpty());
}

// System texts lose their trailing CR LF; codes without a text become "Error #XXXXXXXX".
TEST(MessagesTest, DescribesSystemErrors)
{
    const CWideString known = DescribeSystemError(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(known.IsEmpty());
    EXPECT_NE(L'\n', known.Back());
    EXPECT_EQ(L"Error #2000ABCD", Str(DescribeSystemError(0x2000ABCD)));
    EXPECT_EQ(L"Error #0000FFFE", Str(DescribeSystemError(0xFFFE)));
}

}  // namespace
