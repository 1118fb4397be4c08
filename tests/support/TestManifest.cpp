// The digest manifest installed into the test programs, and the contents of the files it lists.
//
// The digests were computed once with Python's hashlib: each is hashlib.sha512 of the contents
// that TestManifestContents builds (kept in step by hand), in this order:
//   "a.txt"              "Vellicor verifies every byte.\n"
//   "dir\\b.bin"          the bytes 0..255, four times
//   "empty.dat"          nothing
//   "caf\xe9\\men\xfc.txt"  "Latin-1 path\n"
//   "big.bin"            4,198,401 bytes, byte i = (i * 7 + i / 251) mod 256
//   "a.txt"              "shadowed by the first a.txt\n" (a later duplicate never wins)
// This file is linked into every test program (not through the support library), so that its
// initialiser installs the manifest before any test runs.
#include "support/TestManifest.h"

#include <cstdlib>

#include "output/DigestManifest.h"
#include "output/ManifestWriter.h"

namespace {

struct CListedFile {
    const wchar_t* path;
    const char* digestHex;
};

const CListedFile kListedFiles[] = {
    {kTestFileA, "907eb794959454b0d63cc756dbf1ccd573f7bb5d58281eb8645cdd645433a0cf"
                 "80d0ec82349e128d38589839cfbb9e45b04db3206fe33228da0f4ff3e086d4a9"},
    {kTestFileB, "37f652be867f28ed033269cbba201af2112c2b3fd334a89fd2f757938ddee815"
                 "787cc61d6e24a8a33340d0f7e86ffc058816b88530766ba6e231620a130b566c"},
    {kTestFileEmpty, "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {kTestFileLatin1, "d84b56eb0f06a97978e1ba6606aff6ed462a5204044d4399f6138462ce8ad6a2"
                      "9ecb2ffc3fd90e2cd4c563b070bac8a16f3f98c9baae97deb25081ce7a03e746"},
    {kTestFileBig, "7e5be0977323d75facf7b6fb68876a929361c9519efd21fad04dec96a0d13a74"
                   "ac0d3224edc6b47cbf4172d56afeb8ffe9dfb30d59bae0d125e719ba08973e3a"},
    {kTestFileA, "b0e9ec93d139b5cbb6ce18bac0cf67eae1592df68e3a03d0cd0107e4a9130e82"
                 "e0748bc79c438796b2844564a7d33f72e926d903299cc39b5b7b16b1b70450b1"},
};

// Any fixed seed will do; this one keeps the blob the same from run to run.
const uint8_t kSeed[NManifestFormat::kSeedSize] = {
    0x76, 0x65, 0x6c, 0x6c, 0x69, 0x63, 0x6f, 0x72, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x6d, 0x61,
    0x6e, 0x69, 0x66, 0x65, 0x73, 0x74, 0x20, 0x73, 0x65, 0x65, 0x64, 0x20, 0x30, 0x30, 0x30, 0x31,
};

uint8_t HexValue(char c)
{
    return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
}

// The size of the contents whose digest the entry lists: the shadowed second "a.txt" has its
// own text.
uint64_t ListedSize(const CListedFile& file)
{
    if (&file == &kListedFiles[5])
        return std::strlen("shadowed by the first a.txt\n");
    return TestManifestContents(file.path).size();
}

struct CTestManifestInstaller {
    CTestManifestInstaller() { InstallTestManifest(); }
} g_testManifestInstaller;

}  // namespace

std::vector<uint8_t> TestManifestBlob()
{
    std::vector<CManifestItem> items;
    for (const CListedFile& file : kListedFiles) {
        CManifestItem item;
        NManifestFormat::AppendPathBytes(file.path, std::wcslen(file.path), item.path);
        for (uint32_t i = 0; i < NManifestFormat::kDigestSize; i++)
            item.digest[i] = static_cast<uint8_t>(HexValue(file.digestHex[2 * i]) << 4 |
                                                  HexValue(file.digestHex[2 * i + 1]));
        item.size = ListedSize(file);
        items.push_back(item);
    }
    std::vector<uint8_t> blob;
    std::string error;
    if (!WriteManifestBlob(items, kSeed, /*largestDictionary=*/std::nullopt, blob, error))
        std::abort();
    return blob;
}

void InstallTestManifest()
{
    const std::vector<uint8_t> blob = TestManifestBlob();
    if (!InstallDigestManifest(blob.data(), blob.size()))
        std::abort();
}

std::vector<uint8_t> TestManifestContents(const std::wstring& itemPath)
{
    auto text = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); };
    if (itemPath == kTestFileA)
        return text("Vellicor verifies every byte.\n");
    if (itemPath == kTestFileB) {
        std::vector<uint8_t> bytes;
        for (int round = 0; round < 4; round++)
            for (int value = 0; value < 256; value++)
                bytes.push_back(static_cast<uint8_t>(value));
        return bytes;
    }
    if (itemPath == kTestFileLatin1)
        return text("Latin-1 path\n");
    if (itemPath == kTestFileBig) {
        std::vector<uint8_t> bytes(kTestFileBigSize);
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
        return bytes;
    }
    return {};
}
