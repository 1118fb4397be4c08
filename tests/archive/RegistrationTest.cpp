#include "archive/Registration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "archive/SevenZipFormat.h"
#include "decoding/CodecTable.h"
#include "support/CodecTableExpectations.h"

using namespace NArchive::N7z;

namespace {

// After start-up the stored signature is the real one; its first byte was stored one higher.
TEST(RegistrationTest, SignatureIsCorrectedAtStartUp)
{
    EXPECT_EQ(0, std::memcmp(SevenZipSignature(), kSignature, kSignatureSize));
}

// The program file keeps the signature with its first byte one higher.
TEST(RegistrationTest, FileHoldsTheRaisedFirstByte)
{
    wchar_t path[MAX_PATH] = {};
    ASSERT_NE(0u, ::GetModuleFileNameW(nullptr, path, MAX_PATH));
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    std::string stored(reinterpret_cast<const char*>(SevenZipSignature()), kSignatureSize);
    stored[0] = static_cast<char>(stored[0] + 1);
    EXPECT_NE(std::string::npos, bytes.find(stored));
}

// The 7z handler is the one registered format, with the fields of its record.
TEST(RegistrationTest, SevenZipFormatIsRegisteredOnce)
{
    const CRegistrationTable<CFormatEntry>& formats = RegisteredFormats();
    ASSERT_EQ(1u, formats.count);
    const CFormatEntry& entry = *formats.entries[0];
    EXPECT_EQ(0x0008, entry.flags);
    EXPECT_EQ(7, entry.formatId);
    EXPECT_EQ(kSignatureSize, entry.signatureSize);
    EXPECT_EQ(0, entry.signatureOffset);
    EXPECT_EQ(SevenZipSignature(), entry.signature);
    EXPECT_STREQ("7z", entry.name);
    EXPECT_STREQ("7z", entry.extensions);
    EXPECT_EQ(nullptr, entry.additionalExtensions);
    EXPECT_NE(nullptr, entry.createHandler);
    EXPECT_EQ(nullptr, entry.reservedFunction1);
    EXPECT_EQ(nullptr, entry.reservedFunction2);
}

// The eleven codecs are registered in their fixed order with IDs, stream counts and flags.
TEST(RegistrationTest, CodecsAreRegisteredInOrder)
{
    ExpectElevenCodecsInOrder();
}

// FindCodec answers by method ID and direction, in registration order.
TEST(RegistrationTest, FindCodecByMethodId)
{
    EXPECT_EQ(10, FindCodec(kMethodLzma, /*decoding=*/true));  // the last entry
    EXPECT_EQ(9, FindCodec(0x21, true));
    EXPECT_EQ(7, FindCodec(0x00, true));
    EXPECT_EQ(0, FindCodec(kMethodBcj2, true));
    EXPECT_EQ(-1, FindCodec(kMethodAes256, true));
    EXPECT_EQ(-1, FindCodec(0x030102, true));
    // Encoders: only the entries that have one.
    EXPECT_EQ(7, FindCodec(0x00, /*decoding=*/false));
    EXPECT_EQ(2, FindCodec(kMethodPpc, false));
    EXPECT_EQ(-1, FindCodec(kMethodLzma, false));
    EXPECT_EQ(-1, FindCodec(kMethodBcj2, false));
}

// A table takes 64 entries and silently ignores the 65th.
TEST(RegistrationTest, TableIgnoresRegistrationsBeyondCapacity)
{
    static CRegistrationTable<CFormatEntry> table;  // zero-initialised like the real ones
    CFormatEntry entries[65] = {};
    for (CFormatEntry& entry : entries)
        table.Add(&entry);
    ASSERT_EQ(64u, table.count);
    EXPECT_EQ(&entries[0], table.entries[0]);
    EXPECT_EQ(&entries[63], table.entries[63]);
}

}  // namespace
