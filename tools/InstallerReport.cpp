/*
 * Reads a finished installer the way its program would and prints what it finds: the version
 * resource, the configuration block, the archive in the file or in its ".dat" sibling, and the
 * manifest section. It then checks every archive file against the manifest by path, size and
 * digest, and prints the signature state. Only the first 64 MiB are held in memory; the archive
 * and any digest table after it are read from the file where they lie. Every inconsistency is
 * added to a list. The function returns 0 when the list is empty, 1 when it is not, and 2 when the
 * file cannot be read or parsed as a PE image.
 */
#include "InstallerReport.h"

#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "ArchiveLayout.h"
#include "ArchiveReadBack.h"
#include "ConfigCheck.h"
#include "InstallerAssembler.h"
#include "ManifestGenerator.h"
#include "PeImage.h"
#include "ResourceUpdate.h"
#include "archive/SevenZipFormat.h"
#include "launcher/ConfigGrammar.h"
#include "output/ManifestReader.h"

using namespace NArchive::N7z;

namespace {

// These markers are the ones PlaceConfigBlock writes, and a block is only looked for within the
// first kConfigSearchLimit bytes.
constexpr char kStartMarker[] = ";!@Install@!UTF-8!";
constexpr char kEndMarker[] = ";!@InstallEnd@!";
constexpr uint64_t kConfigSearchLimit = 1 << 20;
// Enough for any program with its manifest; the archive behind it is read where it lies.
constexpr uint64_t kProgramReadLimit = 64 << 20;

// The installer's file, for the archive's layout and for a digest table kept after it.
class CFileBytes : public CFileArchiveBytes, public IManifestDigestTable {
public:
    using CFileArchiveBytes::CFileArchiveBytes;
    // This one override serves the manifest reader's ReadAt by reading through CFileArchiveBytes,
    // so a digest table after the archive comes from this same file.
    bool ReadAt(uint64_t offset, uint8_t* out, size_t size) override
    {
        return CFileArchiveBytes::ReadAt(offset, out, size);
    }
};

// Little-endian: bytes 01 02 03 04 give 0x04030201.
uint32_t Load32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The start header the program would find: the first signature within the first 8 MiB whose
// start header CRC holds.
bool FindStartHeader(const std::filesystem::path& path, uint64_t& offset)
{
    std::ifstream file(path, std::ios::binary);
    // The buffer covers kArchiveSearchLimit plus one start header, so a header that starts just
    // before the limit can still be read whole; a shorter file is cut to what was read.
    std::vector<uint8_t> bytes(kArchiveSearchLimit + kStartHeaderSize);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(file.gcount()));
    // Every byte offset is tried, and the CRC check passes over a stray signature inside the
    // program or the archive.
    for (size_t at = 0; at + kStartHeaderSize <= bytes.size(); ++at) {
        if (bytes[at] == kSignature[0] &&
            std::equal(kSignature, kSignature + kSignatureSize, &bytes[at]) &&
            lzma_crc32(&bytes[at + kNextHeaderOffsetAt], kStartHeaderCrcSize, 0) ==
                Load32(&bytes[at + kStartHeaderCrcAt])) {
            offset = at;
            return true;
        }
    }
    return false;
}

std::string Indented(const std::string& text)
{
    // Each line is indented by four spaces and the trailing blanks are trimmed: "a\nb\n" gives "
    // a\n    b".
    std::string out = "    ";
    for (char c : text) {
        out.push_back(c);
        if (c == '\n')
            out += "    ";
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n'))
        out.pop_back();
    return out;
}

void PrintConfig(const std::vector<uint8_t>& head, std::vector<std::string>& problems)
{
    // Only the first 1 MiB plus 4096 bytes is searched, so an end marker farther out is reported
    // as missing.
    const std::string text(head.begin(),
                           head.begin() + static_cast<std::ptrdiff_t>(std::min<uint64_t>(
                                              head.size(), kConfigSearchLimit + 4096)));
    const size_t start = text.find(kStartMarker);
    // A start marker beyond 1 MiB counts as no configuration.
    if (start == std::string::npos || start > kConfigSearchLimit) {
        std::printf("configuration: none (the installer runs with its built-in defaults)\n");
        return;
    }
    const size_t from = start + std::strlen(kStartMarker);
    const size_t end = text.find(kEndMarker, from);
    if (end == std::string::npos) {
        std::printf("configuration: a block without its end marker at offset %zu\n", start);
        problems.push_back("the configuration block has no end marker");
        return;
    }
    const std::string block = text.substr(from, end - from);
    std::printf("configuration: %zu bytes at offset %zu\n%s\n", block.size(), start,
                Indented(block).c_str());
    std::vector<CConfigSyntaxEntry> entries;
    CConfigSyntaxFailure failure;
    // A block that does not parse is still printed; the failure is recorded as a problem along
    // with its position.
    if (!ParseConfigSyntax(block.data(), static_cast<uint32_t>(block.size()), entries, failure)) {
        problems.push_back("the configuration does not parse at " +
                           DescribeTextPosition(block, failure.offset) +
                           " (the installer refuses it with \"Config failed\")");
    }
}

void PrintVersion(const CPeImage& image)
{
    CVersionNode root;
    std::string error;
    if (!ReadProgramVersion(image, root, error)) {
        std::printf("program version: unknown (%s)\n", error.c_str());
        return;
    }
    std::printf("program version: %s\n", FixedFileVersion(root).c_str());
    for (const auto& pair : ReadVersionStrings(root)) {
        std::printf("  %s: %s\n", pair.first.c_str(), pair.second.c_str());
    }
}

// The manifest's own figures, against the archive's where the archive was read: the largest
// dictionary bounds the program's decoder memory, so one below the archive's refuses it.
void PrintManifestFacts(const CManifestReader& manifest, bool haveLayout,
                        uint64_t archiveDictionary, std::vector<std::string>& problems)
{
    // Folder entries are counted apart from the rest, and every other entry is reported as a file.
    uint32_t folders = 0;
    for (uint32_t i = 0; i < manifest.EntryCount(); ++i)
        folders += manifest.ReadEntryAt(i).isFolder ? 1 : 0;
    std::printf("  %u files of %llu bytes, %u empty folders, largest dictionary ",
                manifest.EntryCount() - folders,
                static_cast<unsigned long long>(manifest.FileBytes()), folders);
    const std::optional<uint64_t> recorded = manifest.LargestDictionary();
    if (!recorded)
        std::printf("not recorded\n");
    else
        std::printf("%llu bytes\n", static_cast<unsigned long long>(*recorded));
    // Only compared when both the archive layout and the recorded value are known.
    if (haveLayout && recorded && *recorded < archiveDictionary) {
        std::printf("  the archive's coders need a dictionary of %llu bytes, more than recorded\n",
                    static_cast<unsigned long long>(archiveDictionary));
        problems.push_back("the manifest records a smaller dictionary than the archive needs");
    }
}

// Marks the manifest's entry for an archive folder as used when it lists the folder as empty.
void MarkListedFolder(const CManifestReader& manifest, const CArchiveEntry& entry,
                      std::vector<bool>& used)
{
    std::u16string name = entry.m_units;
    // Every trailing separator is stripped, '/' or '\', before the name is keyed as the build keys
    // it.
    while (!name.empty() && (name.back() == u'/' || name.back() == u'\\'))
        name.pop_back();
    const std::string key = ManifestPathOf(name);
    const int32_t index = manifest.Find(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    if (index >= 0 && manifest.ReadEntryAt(static_cast<uint32_t>(index)).isFolder)
        used[static_cast<size_t>(index)] = true;
}

std::string Sizes(uint64_t packed, uint64_t unpacked)
{
    return std::to_string(unpacked) + " bytes packed into " + std::to_string(packed);
}

}  // namespace

int ReportOnInstaller(const std::filesystem::path& path, std::string& error)
{
    std::error_code code;
    // The error from file_size is checked together with opening the file.
    const uint64_t fileSize = std::filesystem::file_size(path, code);
    std::vector<uint8_t> head;
    {
        std::ifstream file(path, std::ios::binary);
        if (code || !file) {
            error = "cannot read " + path.u8string();
            return 2;
        }
        // Files larger than kProgramReadLimit are read only up to it.
        head.resize(static_cast<size_t>(std::min(fileSize, kProgramReadLimit)));
        file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    }
    CPeImage image;
    if (!image.Parse(head, error)) {
        error = path.u8string() + " is " + error;
        return 2;
    }
    std::vector<std::string> problems;
    std::printf("file: %s (%llu bytes)\n", path.u8string().c_str(),
                static_cast<unsigned long long>(fileSize));
    PrintVersion(image);
    PrintConfig(head, problems);

    // The archive: in the file, or in the ".dat" sibling.
    std::filesystem::path archivePath = path;
    uint64_t archiveOffset = 0;
    // The file itself comes first; the ".dat" sibling is tried only when no start header is found
    // and the name ends in ".exe".
    bool haveArchive = FindStartHeader(path, archiveOffset);
    if (haveArchive) {
        std::printf("archive: in the file at offset %llu\n",
                    static_cast<unsigned long long>(archiveOffset));
    } else if (EndsWithExe(path)) {
        archivePath.replace_extension(".dat");
        haveArchive = std::filesystem::is_regular_file(archivePath, code) &&
                      FindStartHeader(archivePath, archiveOffset);
        if (haveArchive) {
            std::printf("archive: beside the program in %s at offset %llu\n",
                        archivePath.filename().u8string().c_str(),
                        static_cast<unsigned long long>(archiveOffset));
        }
    }
    std::vector<CArchiveEntry> entries;
    uint64_t largestDictionary = 0;
    bool haveLayout = false;
    if (!haveArchive) {
        std::printf(
            "archive: none found (not within the program's first 8 MiB, no .dat beside it)\n");
        problems.push_back("no archive");
    } else {
        CFileBytes bytes(archivePath);
        CArchiveLayout layout;
        std::string reason;
        // The layout sets the largest dictionary that PrintManifestFacts compares against.
        if (!ReadArchiveLayout(bytes, archiveOffset, layout, reason)) {
            std::printf("  layout: %s\n", reason.c_str());
            problems.push_back(reason);
        } else {
            haveLayout = true;
            largestDictionary = layout.m_largestDictionary;
            std::printf("  %zu folders, header %s, %llu bytes\n", layout.m_folders.size(),
                        layout.m_encodedHeader ? "packed" : "plain",
                        static_cast<unsigned long long>(layout.m_archiveSize));
            for (size_t i = 0; i < layout.m_folders.size(); ++i) {
                std::string methods;
                for (const std::string& method : layout.m_folders[i].m_methods) {
                    methods += (methods.empty() ? "" : " + ") + method;
                }
                std::printf("  folder %zu: %s, %s\n", i + 1, methods.c_str(),
                            Sizes(layout.m_folders[i].m_packedSize,
                                  layout.m_folders[i].m_unpackedSize)
                                .c_str());
            }
            std::printf("  items: %llu files (%llu empty) and %llu folders, %llu bytes of files\n",
                        static_cast<unsigned long long>(layout.m_files),
                        static_cast<unsigned long long>(layout.m_emptyFiles),
                        static_cast<unsigned long long>(layout.m_directories),
                        static_cast<unsigned long long>(layout.m_unpackedSize));
        }
        // The entries are read back even when the layout failed; on failure they are cleared, so
        // no file comparison is made.
        if (!ReadArchiveEntriesAt(archivePath, archiveOffset, entries, reason)) {
            std::printf("  read back: %s\n", reason.c_str());
            problems.push_back(reason);
            entries.clear();
        }
    }

    // The manifest, unmasked in memory only.
    const int section = image.FindSection(NManifestFormat::kSectionName);
    CManifestReader manifest;
    // The reader gets the installer's own file, so a digest table stored after the archive can be
    // read.
    CFileBytes ownFile(path);
    if (section < 0) {
        std::printf("manifest: none (every file fails verification)\n");
        problems.push_back("no manifest");
    } else {
        const CPeSection& record = image.Sections()[static_cast<size_t>(section)];
        // The smaller of the virtual and raw sizes bounds the blob.
        const uint64_t size = std::min(record.m_virtualSize, record.m_rawSize);
        const uint8_t* blob = head.data() + record.m_rawPointer;
        // Only used to word the message when opening fails.
        const bool tableOutside = size >= NManifestFormat::kHeaderSize &&
                                  NManifestFormat::LoadUInt64(
                                      blob + NManifestFormat::kDigestTableOffsetField) != 0;
        if (!manifest.Open(blob, size, &ownFile)) {
            std::printf("manifest: malformed%s (every file fails verification)\n",
                        tableOutside ? ", or its digest table after the archive is not the one "
                                       "its SHA-512 binds"
                                     : "");
            problems.push_back("malformed manifest");
        } else {
            std::printf("manifest: %u entries, %llu bytes in section %s", manifest.EntryCount(),
                        static_cast<unsigned long long>(record.m_virtualSize),
                        NManifestFormat::kSectionName);
            if (manifest.DigestTableOffset() != 0) {
                std::printf(", digests at offset %llu (after the archive), bound by their SHA-512",
                            static_cast<unsigned long long>(manifest.DigestTableOffset()));
            }
            std::printf("\n");
            PrintManifestFacts(manifest, haveLayout, largestDictionary, problems);
        }
    }
    // Runs only with an archive and something on either side to compare.
    if (haveArchive && manifest.EntryCount() + entries.size() != 0) {
        // used marks the manifest entries matched by an archive file or by a listed folder.
        std::vector<bool> used(manifest.EntryCount(), false);
        size_t files = 0;
        size_t mismatches = 0;
        for (const CArchiveEntry& entry : entries) {
            if (entry.m_isDirectory) {
                MarkListedFolder(manifest, entry, used);
                continue;
            }
            ++files;
            const std::string key = ManifestPathOf(entry.m_units);
            const int32_t index = manifest.Find(reinterpret_cast<const uint8_t*>(key.data()),
                                                key.size());
            uint8_t digest[NManifestFormat::kDigestSize];
            bool read = false;
            if (index >= 0) {
                used[static_cast<size_t>(index)] = true;
                read = manifest.ReadDigest(static_cast<uint32_t>(index), digest);
            }
            // The chain below stops at index < 0 first, so the default entry is never looked at.
            const CStoredEntry listed = index >= 0
                                            ? manifest.ReadEntryAt(static_cast<uint32_t>(index))
                                            : CStoredEntry();
            // The first test that fails gives the reason, in this order: missing, listed as a
            // folder, unreadable digest, size, digest.
            const char* problem = index < 0         ? "not listed in the manifest"
                                  : listed.isFolder ? "listed as an empty folder"
                                  : !read           ? "listed, but its digest cannot be read"
                                  : listed.size != entry.m_size ? "listed with another size"
                                  : std::memcmp(digest, entry.m_digest, sizeof(digest)) != 0
                                      ? "listed with another digest"
                                      : nullptr;
            if (problem != nullptr) {
                // At most 20 are printed, but every mismatch goes into problems.
                if (++mismatches <= 20)
                    std::printf("  %s: %s\n", entry.m_name.c_str(), problem);
                problems.push_back(entry.m_name + " " + problem);
            }
        }
        // Entries never matched include file entries missing from the archive and folder entries
        // whose folder did not turn up in the archive as a folder.
        const size_t unused = static_cast<size_t>(std::count(used.begin(), used.end(), false));
        if (mismatches == 0 && !entries.empty()) {
            std::printf(
                "  every one of the archive's %zu files is listed with its size and digest\n",
                files);
        }
        if (unused != 0 && !entries.empty()) {
            std::printf("  %zu manifest entries name no file of the archive\n", unused);
            problems.push_back(std::to_string(unused) + " manifest entries without a file");
        }
    }

    if (image.IsSigned()) {
        // For the security directory the PE format stores a file offset where other directories
        // store an RVA.
        std::printf("signature: Authenticode, certificate table of %u bytes at offset %u\n",
                    image.DirectorySize(kPeDirectorySecurity),
                    image.DirectoryRva(kPeDirectorySecurity));
    } else {
        std::printf("signature: none\n");
    }
    if (problems.empty()) {
        std::printf("result: consistent\n");
        return 0;
    }
    std::printf("result: %zu problem(s)\n", problems.size());
    // The count covers every problem, but only the first 20 are listed.
    for (size_t i = 0; i < problems.size() && i < 20; ++i) {
        std::printf("  - %s\n", problems[i].c_str());
    }
    return 1;
}
