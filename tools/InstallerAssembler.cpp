/*
 * Builds an installer from a program and a 7z archive. AssembleInstaller reads the program and
 * checks the archive's signature. If the program parses as PE, it must be unsigned and end at its
 * last section. A configuration block can be written into the program's reserved zone. The archive
 * is then either appended behind the program or written to a .dat file beside it. For PE programs,
 * the checksum is computed over everything written and patched in. Each output goes to a
 * ".partial" file that is renamed in place only on success.
 */
#include "InstallerAssembler.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "PeImage.h"
#include "archive/SevenZipFormat.h"

// The program locates its configuration zone by this tag; the zone starts right after the tag's
// terminating zero byte.
const char kConfigZoneTag[] = "VELLICOR-CONFIG-ZONE-32K-------";

using namespace NArchive::N7z;

namespace {

constexpr char kStartMarker[] = ";!@Install@!UTF-8!";
constexpr char kEndMarker[] = ";!@InstallEnd@!";
// The zone must end within the program's first mebibyte.
constexpr uint64_t kConfigSearchLimit = 1 << 20;

size_t CountOccurrences(const std::vector<uint8_t>& haystack, const uint8_t* needle,
                        size_t needleSize, size_t& first)
{
    // Matches may overlap, since the search resumes one byte past each. first is set only by the
    // first match and is left alone when there is none.
    size_t count = 0;
    auto it = haystack.begin();
    for (;;) {
        it = std::search(it, haystack.end(), needle, needle + needleSize);
        if (it == haystack.end())
            return count;
        if (count++ == 0)
            first = static_cast<size_t>(it - haystack.begin());
        ++it;
    }
}

bool Contains(const std::vector<uint8_t>& haystack, const char* needle)
{
    size_t first = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(needle);
    // strlen leaves out the terminator, so only the visible characters are matched.
    return CountOccurrences(haystack, bytes, std::strlen(needle), first) != 0;
}

uint32_t LoadUInt32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A temporary name beside path: the same folder, so that the rename stays on one file system.
std::filesystem::path TemporaryBeside(const std::filesystem::path& path)
{
    // The suffix is added to the whole name: setup.exe becomes setup.exe.partial.
    std::filesystem::path temporary = path;
    temporary += ".partial";
    return temporary;
}

// Copies the archive behind the bytes already in file, feeding checksum when given.
bool AppendArchive(std::ofstream& file, const std::filesystem::path& archive, CPeChecksum* checksum,
                   uint64_t& archiveSize, std::string& error)
{
    std::ifstream source(archive, std::ios::binary);
    if (!source) {
        error = "cannot read archive " + archive.u8string();
        return false;
    }
    // The archive is copied in 1 MiB chunks. At end of file, read sets failbit, but gcount still
    // gives the last partial chunk, which is written before the loop ends. Write failures are left
    // for the caller's check after close.
    std::vector<char> buffer(1 << 20);
    archiveSize = 0;
    while (source && file) {
        source.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (source.bad()) {
            error = "cannot read archive " + archive.u8string();
            return false;
        }
        file.write(buffer.data(), source.gcount());
        if (checksum != nullptr) {
            checksum->Add(reinterpret_cast<const uint8_t*>(buffer.data()),
                          static_cast<size_t>(source.gcount()));
        }
        archiveSize += static_cast<uint64_t>(source.gcount());
    }
    return true;
}

bool WriteOneFile(const std::filesystem::path& path, const std::vector<uint8_t>& head,
                  uint64_t checksumOffset, const std::filesystem::path* archive,
                  const std::vector<uint8_t>& trailer, uint64_t& archiveSize, std::string& error)
{
    const std::filesystem::path temporary = TemporaryBeside(path);
    // head, archive and trailer are written in that order, and each part feeds the checksum as it
    // is written.
    bool ok = false;
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        CPeChecksum checksum(checksumOffset);
        file.write(reinterpret_cast<const char*>(head.data()),
                   static_cast<std::streamsize>(head.size()));
        checksum.Add(head.data(), head.size());
        archiveSize = 0;
        ok = archive == nullptr ||
             AppendArchive(file, *archive, checksumOffset != 0 ? &checksum : nullptr, archiveSize,
                           error);
        if (ok && !trailer.empty()) {
            file.write(reinterpret_cast<const char*>(trailer.data()),
                       static_cast<std::streamsize>(trailer.size()));
            checksum.Add(trailer.data(), trailer.size());
        }
        if (ok && checksumOffset != 0) {
            const uint32_t sum = checksum.Finish();
            uint8_t bytes[4];
            for (int i = 0; i < 4; ++i)
                bytes[i] = static_cast<uint8_t>(sum >> (8 * i));
            // The four little-endian bytes overwrite the checksum field inside head, which was
            // already written.
            file.seekp(static_cast<std::streamoff>(checksumOffset));
            file.write(reinterpret_cast<const char*>(bytes), 4);
        }
        // Closing before the check makes flush errors show in the stream state; the scope also
        // releases the file before the rename.
        file.close();
        if (ok && !file) {
            error = "cannot write " + path.u8string();
            ok = false;
        }
    }
    std::error_code code;
    if (ok) {
        std::filesystem::rename(temporary, path, code);
        if (code) {
            error = "cannot write " + path.u8string() + ": " + code.message();
            ok = false;
        }
    }
    // On any failure, the partial file is removed; an error from the removal is ignored.
    if (!ok)
        std::filesystem::remove(temporary, code);
    return ok;
}

}  // namespace

bool ReadWholeFile(const std::filesystem::path& path, const char* what, std::vector<uint8_t>& bytes,
                   std::string& error)
{
    // what only names the file in error messages.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::string("cannot read ") + what + " " + path.u8string();
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // Reading to the end sets eof and fail as normal, so only bad() marks a real read error.
    if (file.bad()) {
        error = std::string("cannot read ") + what + " " + path.u8string();
        return false;
    }
    return true;
}

bool PlaceConfigBlock(std::vector<uint8_t>& program, const std::vector<uint8_t>& text,
                      CAssemblyResult& result, std::string& error)
{
    // The checks run in order before the program is touched: no zero byte in the text, no marker
    // in the text, no start marker already in the program, the tag exactly once, the zone inside
    // the program and its first MiB, the zone all zeros, and the block fitting.
    if (std::find(text.begin(), text.end(), 0) != text.end()) {
        error = "the configuration text contains a zero byte, which the installer refuses";
        return false;
    }
    if (Contains(text, kStartMarker) || Contains(text, kEndMarker)) {
        error = "the configuration text contains a block marker";
        return false;
    }
    if (Contains(program, kStartMarker)) {
        error = "the program already holds a configuration block marker";
        return false;
    }
    // The tag with its terminating zero byte: 32 bytes.
    const auto* tag = reinterpret_cast<const uint8_t*>(kConfigZoneTag);
    const size_t tagSize = sizeof(kConfigZoneTag);
    size_t tagOffset = 0;
    // Requiring exactly one tag keeps the zone's place unambiguous.
    const size_t tags = CountOccurrences(program, tag, tagSize, tagOffset);
    if (tags != 1) {
        error = "the program must hold the configuration zone tag exactly once, found " +
                std::to_string(tags);
        return false;
    }
    // A tag at offset 0x2000 puts the zone at 0x2020.
    const uint64_t zoneStart = tagOffset + tagSize;
    if (zoneStart + kConfigZoneSize > program.size() ||
        zoneStart + kConfigZoneSize > kConfigSearchLimit) {
        error = "the configuration zone at offset " + std::to_string(tagOffset) +
                " does not end within the program's first mebibyte";
        return false;
    }
    const auto zoneBegin = program.begin() + static_cast<std::ptrdiff_t>(zoneStart);
    const auto zoneEnd = zoneBegin + static_cast<std::ptrdiff_t>(kConfigZoneSize);
    if (std::any_of(zoneBegin, zoneEnd, [](uint8_t byte) { return byte != 0; })) {
        error = "the program's configuration zone is not empty";
        return false;
    }
    // The block is the start marker, the text and the end marker, with no terminator; the rest of
    // the zone stays zero.
    std::vector<uint8_t> block(kStartMarker, kStartMarker + std::strlen(kStartMarker));
    block.insert(block.end(), text.begin(), text.end());
    block.insert(block.end(), kEndMarker, kEndMarker + std::strlen(kEndMarker));
    if (block.size() > kConfigZoneSize) {
        error = "the configuration block is " + std::to_string(block.size()) +
                " bytes; the program's zone holds " + std::to_string(kConfigZoneSize);
        return false;
    }
    std::copy(block.begin(), block.end(), zoneBegin);
    result.m_configOffset = zoneStart;
    result.m_configSize = block.size();
    return true;
}

bool CheckArchiveSignature(const std::filesystem::path& path, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    uint8_t head[kStartHeaderSize] = {};
    file.read(reinterpret_cast<char*>(head), sizeof(head));
    // A file that opens but is shorter than a start header counts as not a 7z archive; one that
    // cannot be opened is reported as unreadable.
    if (!file) {
        error = file.is_open() ? "not a 7z archive: " + path.u8string()
                               : "cannot read archive " + path.u8string();
        return false;
    }
    if (!std::equal(kSignature, kSignature + kSignatureSize, head)) {
        error = "not a 7z archive: " + path.u8string();
        return false;
    }
    return true;
}

bool EndsWithExe(const std::filesystem::path& path)
{
    // Only ASCII letters are folded, so SETUP.EXE is accepted.
    std::string extension = path.extension().u8string();
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return extension == ".exe";
}

bool CheckArchivePlace(const std::vector<uint8_t>& program, std::string& error)
{
    // The whole start header of an archive placed right after the program must lie within
    // kArchiveSearchLimit.
    if (program.size() + kStartHeaderSize > kArchiveSearchLimit) {
        error =
            "the program is " + std::to_string(program.size()) +
            " bytes: an archive after it lies beyond the 8 MiB the installer searches; use --dat";
        return false;
    }
    // Every offset is checked. A signature whose start-header CRC does not match is tolerated;
    // only a complete start header inside the program is refused.
    for (size_t at = 0; at + kStartHeaderSize <= program.size(); ++at) {
        if (program[at] != kSignature[0] ||
            !std::equal(kSignature, kSignature + kSignatureSize, &program[at])) {
            continue;
        }
        if (lzma_crc32(&program[at + kNextHeaderOffsetAt], kStartHeaderCrcSize, 0) ==
            LoadUInt32(&program[at + kStartHeaderCrcAt])) {
            error = "the program holds a 7z start header of its own at offset " +
                    std::to_string(at) + "; the installer would take it for its archive";
            return false;
        }
    }
    return true;
}

bool WriteInstallerFiles(const std::vector<uint8_t>& program, uint64_t checksumOffset,
                         const std::filesystem::path& archive, bool dat,
                         const std::filesystem::path& output, CAssemblyResult& result,
                         std::string& error, const std::vector<uint8_t>& trailer)
{
    result.m_programSize = program.size();
    // none takes the archive size of the program-only write, which is 0.
    uint64_t none = 0;
    if (dat) {
        result.m_datPath = output;
        // setup.exe becomes setup.dat. The .dat file is written first with no checksum or trailer;
        // the program is written alone afterwards with its checksum.
        result.m_datPath.replace_extension(".dat");
        return WriteOneFile(result.m_datPath, {}, 0, &archive, {}, result.m_archiveSize, error) &&
               WriteOneFile(output, program, checksumOffset, nullptr, {}, none, error);
    }
    // Without --dat, the archive starts right where the program ends, and the trailer follows the
    // archive.
    result.m_archiveOffset = program.size();
    return WriteOneFile(output, program, checksumOffset, &archive, trailer, result.m_archiveSize,
                        error);
}

bool AssembleInstaller(const CAssemblyInput& input, CAssemblyResult& result, std::string& error)
{
    // result is reset so that a failure leaves no fields from an earlier call.
    result = CAssemblyResult();
    if (input.m_dat && !EndsWithExe(input.m_output)) {
        error = "with --dat the installer's name must end in .exe: " + input.m_output.u8string();
        return false;
    }
    std::vector<uint8_t> program;
    if (!ReadWholeFile(input.m_program, "program", program, error))
        return false;
    if (!CheckArchiveSignature(input.m_archive, error))
        return false;
    uint64_t checksumOffset = 0;
    CPeImage image;
    std::string notPe;
    // A program that does not parse as PE is still accepted: checksumOffset stays 0, so no
    // checksum is patched, and the reason is dropped.
    if (image.Parse(program, notPe)) {
        if (image.IsSigned()) {
            error = "the program carries an Authenticode signature; anything written into it or "
                    "after it breaks that signature: sign the finished installer instead";
            return false;
        }
        if (image.DataEnd() != program.size()) {
            error = "the program holds data after its last section (an installer with its archive "
                    "already?); give a program made with --dat";
            return false;
        }
        checksumOffset = image.ChecksumOffset();
    }
    // The block is placed before CheckArchivePlace, so the scan sees the program's final bytes;
    // placing it never changes the program's size.
    if (input.m_hasConfig) {
        std::vector<uint8_t> text;
        if (!ReadWholeFile(input.m_config, "configuration", text, error))
            return false;
        if (!PlaceConfigBlock(program, text, result, error))
            return false;
    }
    // With --dat the archive is not behind the program, so its place needs no check.
    if (!input.m_dat && !CheckArchivePlace(program, error))
        return false;
    return WriteInstallerFiles(program, checksumOffset, input.m_archive, input.m_dat,
                               input.m_output, result, error);
}
