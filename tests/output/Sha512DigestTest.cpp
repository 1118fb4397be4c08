#include "output/Sha512Digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Hex(const uint8_t* bytes, uint32_t count)
{
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (uint32_t i = 0; i < count; i++) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

// Hashes `text` in pieces of `chunk` bytes (all at once for 0).
std::string DigestOf(const std::string& text, size_t chunk)
{
    CSha512Digest digest;
    EXPECT_TRUE(digest.Start());
    if (chunk == 0)
        chunk = text.size() + 1;
    for (size_t done = 0; done < text.size(); done += chunk) {
        const size_t size = std::min(chunk, text.size() - done);
        EXPECT_TRUE(digest.Update(text.data() + done, size));
    }
    uint8_t bytes[CSha512Digest::kSize];
    uint32_t length = 0;
    EXPECT_TRUE(digest.Finish(bytes, length));
    EXPECT_EQ(length, CSha512Digest::kSize);
    return Hex(bytes, length);
}

struct CKnownAnswer {
    const char* message;
    const char* digest;
};

// The examples of FIPS 180-4's SHA-512 and the digest of the empty message.
const CKnownAnswer kKnownAnswers[] = {
    {"", "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {"abc", "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
     "lmnopqrsmnopqrstnopqrstu",
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
     "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
};

}  // namespace

// The published digests come out, whether the message is given at once or a byte at a time.
TEST(Sha512DigestTest, KnownAnswersInOneOrManyUpdates)
{
    for (const CKnownAnswer& known : kKnownAnswers) {
        SCOPED_TRACE(known.message);
        EXPECT_EQ(DigestOf(known.message, 0), known.digest);
        EXPECT_EQ(DigestOf(known.message, 1), known.digest);
        EXPECT_EQ(DigestOf(known.message, 7), known.digest);
    }
}

// Updates of 0 bytes (with or without a buffer) add nothing.
TEST(Sha512DigestTest, EmptyUpdatesAddNothing)
{
    CSha512Digest digest;
    ASSERT_TRUE(digest.Start());
    EXPECT_TRUE(digest.Update(nullptr, 0));
    EXPECT_TRUE(digest.Update("abc", 0));
    EXPECT_TRUE(digest.Update("abc", 3));
    uint8_t bytes[CSha512Digest::kSize];
    uint32_t length = 0;
    ASSERT_TRUE(digest.Finish(bytes, length));
    EXPECT_EQ(Hex(bytes, length), kKnownAnswers[1].digest);
}

// Nothing works before Start, Start works once, and a finished digest takes no more.
TEST(Sha512DigestTest, OnlyARunningDigestTakesBytes)
{
    uint8_t bytes[CSha512Digest::kSize];
    uint32_t length = 7;
    CSha512Digest digest;
    EXPECT_FALSE(digest.Update("a", 1));
    EXPECT_FALSE(digest.Finish(bytes, length));
    EXPECT_EQ(length, 0u);

    ASSERT_TRUE(digest.Start());
    EXPECT_FALSE(digest.Start());
    EXPECT_TRUE(digest.Update("abc", 3));
    ASSERT_TRUE(digest.Finish(bytes, length));
    EXPECT_EQ(Hex(bytes, length), kKnownAnswers[1].digest);

    EXPECT_FALSE(digest.Update("a", 1));
    EXPECT_FALSE(digest.Finish(bytes, length));
}
