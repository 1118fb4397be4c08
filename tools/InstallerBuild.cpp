/*
 * Builds an installer from the pre-built program, returning false with a reason at the first
 * failure. It rejects a bad output name, a program that does not parse as a PE image, one that is
 * signed, and one that already holds a manifest section or bytes past its sections. It then
 * gathers what will be delivered, either by packing a folder or by reading an existing archive and
 * comparing it with a folder, and checks the configuration against those files. Next it makes the
 * archive and builds the manifest from it, appends that as a section, and places the configuration
 * block. Finally it writes the installer files and, when asked, signs the result.
 */
#include "InstallerBuild.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "ArchiveLayout.h"
#include "ArchiveReadBack.h"
#include "ConfigCheck.h"
#include "InstallerAssembler.h"
#include "ManifestGenerator.h"
#include "PackingMethod.h"
#include "PayloadScanner.h"
#include "PeImage.h"
#include "ResourceUpdate.h"
#include "SevenZipWriter.h"
#include "WindowsNames.h"

namespace {

// The Unix epoch as a FILETIME, counted in 100-nanosecond ticks, so adding seconds × 10,000,000
// gives the FILETIME of a Unix time.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

// Lowercase hex, two digits per byte, high nibble first: {0xAB, 0x01} gives "ab01".
std::string Hex(const uint8_t* bytes, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 15]);
    }
    return text;
}

// An archive name as the folder would hold it: "." parts dropped. Refuses ".." and empty parts
// (a leading, doubled or trailing separator), which would not land where the folder has them.
bool FolderKeyOf(const CArchiveEntry& entry, std::u16string& key, std::string& error)
{
    // On success key holds the parts joined by '/': "./bin/./a.txt" gives "bin/a.txt".
    key.clear();
    // Archives written on Windows may separate with '\', which the program treats as '/' does.
    std::u16string name = entry.m_units;
    std::replace(name.begin(), name.end(), u'\\', u'/');
    // Only one trailing '/' of a folder entry is dropped, so "dir/" and "dir" give the same key.
    if (entry.m_isDirectory && !name.empty() && name.back() == u'/')
        name.pop_back();
    for (const std::u16string& part : SplitPath(name)) {
        // "." parts vanish from the key, so "./a" and "a" land on the same folder path.
        if (part == u".")
            continue;
        // Every other part must be a name Windows can create; the first part that fails stops the
        // walk, and the message names the entry as the archive stores it.
        const std::string problem = WindowsNameProblem(part);
        if (!problem.empty()) {
            error = "the archive stores \"" + entry.m_name +
                    "\", which the installer cannot create on Windows: its name has " + problem;
            return false;
        }
        if (!key.empty())
            key.push_back(u'/');
        key += part;
    }
    // A folder entry "." (bsdtar writes one for "-C dir .") is the temporary folder itself.
    if (key.empty() && !entry.m_isDirectory) {
        error = "the archive stores a file without a name (\"" + entry.m_name + "\")";
        return false;
    }
    // A folder entry made only of "." parts ends here with an empty key; CollectFromArchive skips
    // such keys.
    return true;
}

// The archive's files and the folder's files must be the same files with the same contents.
// The first difference in path order is the reason.
bool CompareWithFolder(const std::vector<CArchiveEntry>& entries,
                       const std::vector<std::u16string>& keys,
                       const std::vector<CPayloadItem>& folderItems,
                       const std::filesystem::path& folder, std::string& error)
{
    // Archive files keyed by folder key; two entries with the same key, such as "a" and "./a",
    // collapse into one, the later one winning.
    std::map<std::u16string, const CArchiveEntry*> archiveFiles;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].m_isDirectory)
            archiveFiles[keys[i]] = &entries[i];
    }
    // Folder files keyed by their name; both maps sort their keys by UTF-16 code unit, so one
    // ordered walk over both finds the first difference.
    std::map<std::u16string, const CPayloadItem*> folderFiles;
    for (const CPayloadItem& item : folderItems) {
        if (!item.m_isDirectory)
            folderFiles[item.m_name] = &item;
    }
    auto archiveIt = archiveFiles.begin();
    auto folderIt = folderFiles.begin();
    const std::string where = " (--manifest-from " + folder.u8string() + ")";
    // A merge over two sorted maps: the side with the smaller key holds a file the other side
    // lacks.
    while (archiveIt != archiveFiles.end() || folderIt != folderFiles.end()) {
        // Either the folder has run out, or the archive's key sorts first, so the archive has an
        // extra file.
        if (folderIt == folderFiles.end() ||
            (archiveIt != archiveFiles.end() && archiveIt->first < folderIt->first)) {
            error = "the archive holds " + archiveIt->second->m_name + ", which the folder lacks" +
                    where;
            return false;
        }
        // The archive has run out, or the folder's key sorts first, so the folder has an extra
        // file.
        if (archiveIt == archiveFiles.end() || folderIt->first < archiveIt->first) {
            error = "the folder holds " + folderIt->second->m_relativePath +
                    ", which the archive lacks" + where;
            return false;
        }
        // Equal keys: the folder file is hashed now, once, and only its digest is compared; its
        // size is not checked on its own.
        uint8_t digest[NManifestFormat::kDigestSize];
        uint64_t size = 0;
        if (!HashFile(folderIt->second->m_fullPath, folderIt->second->m_relativePath, digest, size,
                      error)) {
            return false;
        }
        if (!std::equal(digest, digest + NManifestFormat::kDigestSize,
                        archiveIt->second->m_digest)) {
            // Only the first 8 digest bytes, 16 hex digits, go into the message.
            error = archiveIt->second->m_name + " differs between the archive (SHA-512 " +
                    Hex(archiveIt->second->m_digest, 8) + "...) and the folder (SHA-512 " +
                    Hex(digest, 8) + "...)" + where;
            return false;
        }
        ++archiveIt;
        ++folderIt;
    }
    return true;
}

// What the installer will deliver, and the manifest entries for it.
struct CDelivery {
    // Filled only by CollectFromPayload; PackPayload packs these items and builds m_entries from
    // that packing.
    std::vector<CPayloadItem> m_payloadItems;  // --payload only: what the archive will hold
    // Manifest entries: with --archive, files followed by empty folders; with --payload, left
    // empty until PackPayload.
    std::vector<CManifestItem> m_entries;
    // Folder-relative paths of the files alone, which CheckConfig checks the configuration
    // against.
    CDeliveredFiles m_files;
};

bool CollectFromPayload(const CBuildOptions& options, CDelivery& delivery, std::string& error)
{
    // Times are clamped before packing, so the archive stores the clamped times.
    if (!ScanPayload(options.m_payload, delivery.m_payloadItems, error) ||
        !ClampToSourceDateEpoch(delivery.m_payloadItems, error)) {
        return false;
    }
    std::vector<std::u16string> paths;
    std::vector<std::string> shown;
    // Folders join the Windows path check, but only files go to m_files.
    for (const CPayloadItem& item : delivery.m_payloadItems) {
        paths.push_back(item.m_name);
        shown.push_back(item.m_relativePath);
        if (!item.m_isDirectory)
            delivery.m_files.m_paths.push_back(item.m_name);
    }
    // The manifest comes from the packing itself (PackPayload): each file is read once.
    return CheckWindowsPaths(paths, shown, error);
}

bool CollectFromArchive(const CBuildOptions& options, CDelivery& delivery, std::string& error)
{
    // The 7z signature is checked before the archive's entries are read.
    if (!CheckArchiveSignature(options.m_archive, error))
        return false;
    std::vector<CArchiveEntry> entries;
    if (!ReadArchiveEntries(options.m_archive, entries, error))
        return false;
    // keys stays parallel to entries and is passed whole to CompareWithFolder.
    std::vector<std::u16string> keys(entries.size());
    std::vector<std::u16string> named;
    std::vector<std::string> shown;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!FolderKeyOf(entries[i], keys[i], error))
            return false;
        // A "." folder entry has an empty key and is kept out of the path check.
        if (keys[i].empty())
            continue;
        named.push_back(keys[i]);
        shown.push_back(entries[i].m_name);
    }
    if (!CheckWindowsPaths(named, shown, error))
        return false;
    // The --manifest-from folder must hold exactly the archive's files with the same contents;
    // otherwise the build stops.
    std::vector<CPayloadItem> folderItems;
    if (!ScanPayload(options.m_manifestFrom, folderItems, error) ||
        !CompareWithFolder(entries, keys, folderItems, options.m_manifestFrom, error)) {
        return false;
    }
    // names and isFolder cover every entry, folders included, so that EmptyFolderEntries can work
    // out which folders are empty.
    std::vector<std::u16string> names;
    std::vector<bool> isFolder;
    for (size_t i = 0; i < entries.size(); ++i) {
        names.push_back(entries[i].m_units);
        isFolder.push_back(entries[i].m_isDirectory);
        if (entries[i].m_isDirectory)
            continue;
        CManifestItem entry;
        // Keyed by the name exactly as the archive stores it, "./" and all: that is the path the
        // program looks up.
        entry.path = ManifestPathOf(entries[i].m_units);
        entry.size = entries[i].m_size;
        std::copy(entries[i].m_digest, entries[i].m_digest + NManifestFormat::kDigestSize,
                  entry.digest);
        delivery.m_entries.push_back(entry);
        // The configuration is checked against the normalised folder paths, not the stored names.
        delivery.m_files.m_paths.push_back(keys[i]);
    }
    // Empty folder entries come after all file entries.
    const std::vector<CManifestItem> folders = EmptyFolderEntries(names, isFolder);
    delivery.m_entries.insert(delivery.m_entries.end(), folders.begin(), folders.end());
    return true;
}

std::string Describe(uint64_t bytes)
{
    return std::to_string(bytes) + " bytes";
}

// A scratch file removed when the build leaves, whichever way.
struct CPartialFile {
    // Set only once a scratch file is about to be written; the destructor removes it and ignores
    // any failure.
    std::filesystem::path m_path;  // empty: none
    ~CPartialFile()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove(m_path, ignored);
    }
};

// Packs the payload into `packed` and makes the manifest entries from that packing.
bool PackPayload(const CBuildOptions& options, const std::filesystem::path& packed,
                 CDelivery& delivery, CBuildReport& report, std::string& error)
{
    // An unknown method name is refused here, before any file is written.
    CPackingMethod method;
    if (!ParseMethodName(options.m_method, method, error))
        return false;
    CSevenZipWriter writer(method, options.m_compression);
    CArchiveSummary summary;
    // The writer reports what it packed in summary.m_packedFiles, and the manifest is built from
    // that, so no payload file is read a second time.
    if (!writer.Write(delivery.m_payloadItems, packed, summary, error) ||
        !ManifestFromPacking(delivery.m_payloadItems, summary.m_packedFiles, delivery.m_entries,
                             error)) {
        return false;
    }
    // A layout note from the writer, when there is one, goes ahead of the packing line in the
    // report.
    if (!summary.m_layoutNote.empty())
        report.m_lines.push_back(summary.m_layoutNote);
    report.m_lines.push_back("packed " + std::to_string(summary.m_files) + " files and " +
                             std::to_string(summary.m_emptyItems) + " empty items in " +
                             std::to_string(summary.m_folders) +
                             " folders: " + Describe(summary.m_unpackedSize) + " -> " +
                             Describe(summary.m_archiveSize) + " with " + options.m_method);
    return true;
}

}  // namespace

bool ClampToSourceDateEpoch(std::vector<CPayloadItem>& items, std::string& error)
{
    // When the variable is unset or empty, no time is changed.
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (text == nullptr || *text == 0)
        return true;
    uint64_t seconds = 0;
    for (const char* c = text; *c != 0; ++c) {
        // Only decimal digits are accepted, so a sign, a space or a fraction is refused. A value
        // that is already over 10^11 refuses the next digit, which caps seconds near 10^12; times
        // 10^7 plus the epoch offset, that stays below 2^64.
        if (*c < '0' || *c > '9' || seconds > 100000000000ULL) {
            error = std::string("SOURCE_DATE_EPOCH is not a number of seconds: ") + text;
            return false;
        }
        seconds = seconds * 10 + static_cast<uint64_t>(*c - '0');
    }
    // SOURCE_DATE_EPOCH=1 gives limit = 116444736000000000 + 10000000 = 116444736010000000.
    const uint64_t limit = kUnixEpochAsFileTime + seconds * 10000000ULL;
    for (CPayloadItem& item : items)
        item.m_modificationTime = std::min(item.m_modificationTime, limit);
    return true;
}

bool BuildInstaller(const CBuildOptions& options, CBuildReport& report, std::string& error)
{
    // With --dat the archive goes into the ".dat" sibling of the output, which is why the name is
    // checked first.
    if (options.m_dat && !EndsWithExe(options.m_output)) {
        error = "with --dat the installer's name must end in .exe: " + options.m_output.u8string();
        return false;
    }
    std::error_code code;
    // When either path does not exist yet, equivalent returns false and sets code, and the build
    // goes on.
    if (std::filesystem::equivalent(options.m_output, options.m_program, code)) {
        error = "the installer would replace the program it is made from: " +
                options.m_output.u8string();
        return false;
    }
    if (options.m_output.has_parent_path()) {
        // Missing parent folders are made before anything is read or packed.
        std::filesystem::create_directories(options.m_output.parent_path(), code);
        if (code) {
            error = "cannot create the folder of " + options.m_output.u8string() + ": " +
                    code.message();
            return false;
        }
    }
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(options.m_program, "program", bytes, error))
        return false;
    CPeImage image;
    // The read bytes are moved into image; after this, image.Bytes() is the only copy of the
    // program.
    if (!image.Parse(std::move(bytes), error)) {
        error = options.m_program.u8string() + " is " + error;
        return false;
    }
    if (image.IsSigned()) {
        error = options.m_program.u8string() +
                " carries an Authenticode signature; anything written into it or after it breaks "
                "that signature: give the unsigned program and sign the installer with --sign-cert "
                "and --sign-key";
        return false;
    }
    // A manifest section, or data past DataEnd, means the file was already built into an
    // installer.
    if (image.FindSection(NManifestFormat::kSectionName) >= 0 ||
        image.DataEnd() != image.Bytes().size()) {
        error = options.m_program.u8string() +
                " is an installer already (it carries a manifest or data after its sections); give "
                "the program as the build made it";
        return false;
    }

    CDelivery delivery;
    // An empty --payload means --archive mode.
    const bool collected = options.m_payload.empty() ? CollectFromArchive(options, delivery, error)
                                                     : CollectFromPayload(options, delivery, error);
    if (!collected)
        return false;

    std::vector<uint8_t> configText;
    if (options.m_hasConfig &&
        !ReadWholeFile(options.m_config, "configuration", configText, error)) {
        return false;
    }
    // Runs even without a configuration, with empty text, so the check also applies when the
    // installer runs on its defaults.
    if (!CheckConfig(options.m_hasConfig, std::string(configText.begin(), configText.end()),
                     delivery.m_files, report.m_warnings, error)) {
        return false;
    }

    // The archive first: the manifest lists what its packing read, and the largest dictionary
    // its coders use.
    std::filesystem::path archive = options.m_archive;
    // The scratch archive sits next to the output as "<output>.7z.partial" and is removed on every
    // return, successful or not.
    CPartialFile packed;
    if (!options.m_payload.empty()) {
        packed.m_path = options.m_output;
        packed.m_path += ".7z.partial";
        if (!PackPayload(options, packed.m_path, delivery, report, error))
            return false;
        archive = packed.m_path;
    }
    CArchiveLayout layout;
    // Offset 0: the archive file starts with its start header, and the layout supplies the largest
    // dictionary its coders use.
    if (!ReadArchiveLayoutOfFile(archive, 0, layout, error)) {
        error = archive.u8string() + ": " + error;
        return false;
    }

    uint8_t seed[NManifestFormat::kSeedSize];
    // Without --seed the seed comes from the manifest entries, so the same payload always gives
    // the same seed.
    if (options.m_hasSeed) {
        SeedFromText(options.m_seed, seed);
    } else {
        SeedFromEntries(delivery.m_entries, seed);
    }
    // Resources are replaced before the manifest section is appended to the image.
    if (!options.m_icon.empty() || !options.m_versionInfo.empty()) {
        if (!UpdateResources(image, options.m_icon, options.m_versionInfo, error))
            return false;
        report.m_lines.push_back(
            "replaced the" + std::string(options.m_icon.empty() ? "" : " icon") +
            std::string(!options.m_icon.empty() && !options.m_versionInfo.empty() ? " and the"
                                                                                  : "") +
            std::string(options.m_versionInfo.empty() ? "" : " version block"));
    }

    // The manifest goes into its section whole, unless that would push an appended archive
    // beyond the program's search: then its digests follow the archive.
    const uint64_t programSize = image.Bytes().size();
    std::vector<uint8_t> blob;
    std::vector<uint8_t> digestTable;
    if (!WriteManifestBlob(delivery.m_entries, seed, layout.m_largestDictionary, blob, error))
        return false;
    const uint64_t fileAlignment = image.FileAlignment();
    // The blob rounded up to the file alignment: a 100000-byte program with a 5000-byte blob and
    // 512-byte alignment gives 100000 + 5120 = 105120.
    const uint64_t inlineSize = programSize +
                                (blob.size() + fileAlignment - 1) / fileAlignment * fileAlignment;
    // With --dat no archive is appended, so the digests always stay in the section. Otherwise they
    // move out on request, or when the inline program plus 32 bytes would exceed
    // kArchiveSearchLimit.
    const bool digestsAfterArchive = !options.m_dat && (options.m_digestsAfterArchive ||
                                                        inlineSize + 32 > kArchiveSearchLimit);
    // The blob is written again with its digests split into digestTable; the real table offset is
    // stored in the header further down, once the archive's size is known.
    if (digestsAfterArchive &&
        !WriteManifestBlobAndTable(delivery.m_entries, seed, layout.m_largestDictionary,
                                   /*digestTableOffset=*/1, blob, digestTable, error)) {
        return false;
    }
    if (!image.AppendSection(NManifestFormat::kSectionName, blob,
                             kSectionInitializedData | kSectionMemoryRead, error)) {
        return false;
    }
    // The section just appended is the last one, and its raw pointer is where the manifest header
    // sits in the file.
    const uint64_t headerAt = image.Sections().back().m_rawPointer;
    std::vector<uint8_t> program = image.Bytes();
    CAssemblyResult result;
    // The block is written into the copy that already has the manifest section, so the config
    // zone's position is checked in the final program.
    if (options.m_hasConfig && !PlaceConfigBlock(program, configText, result, error))
        return false;
    // This check is run on the final program, manifest and configuration block included.
    if (!options.m_dat && !CheckArchivePlace(program, error)) {
        error += " (the program is " + Describe(programSize) + ", its manifest of " +
                 std::to_string(delivery.m_entries.size()) + " entries takes " +
                 Describe(blob.size()) + " in it)";
        return false;
    }
    report.m_lines.push_back(
        "manifest of " + std::to_string(delivery.m_entries.size()) +
        " entries: " + Describe(blob.size()) + " in section " + NManifestFormat::kSectionName +
        ", largest dictionary " + Describe(layout.m_largestDictionary) +
        (digestsAfterArchive
             ? ", its " + Describe(digestTable.size()) + " of digests after the archive"
             : std::string()) +
        ", mask seed from " + (options.m_hasSeed ? "--seed" : "the payload's digests"));

    // The table follows the archive: program, archive, table is the order WriteInstallerFiles
    // writes them in, so its offset is program size plus archive size.
    if (digestsAfterArchive) {
        std::error_code code;
        const uint64_t archiveSize = std::filesystem::file_size(archive, code);
        if (code) {
            error = "cannot read archive " + archive.u8string();
            return false;
        }
        // The offset is patched before WriteInstallerFiles, which sets the check sum over these
        // bytes.
        NManifestFormat::StoreUInt64(program.data() + headerAt +
                                         NManifestFormat::kDigestTableOffsetField,
                                     program.size() + archiveSize);
    }
    // digestTable is empty unless digests go after the archive, and WriteInstallerFiles requires
    // it empty with --dat.
    if (!WriteInstallerFiles(program, image.ChecksumOffset(), archive, options.m_dat,
                             options.m_output, result, error, digestTable)) {
        return false;
    }
    std::string line = "wrote " + options.m_output.u8string() + ": program " +
                       Describe(result.m_programSize);
    if (options.m_hasConfig) {
        line += ", configuration block of " + Describe(result.m_configSize) + " at offset " +
                std::to_string(result.m_configOffset);
    }
    if (options.m_dat) {
        report.m_lines.push_back(line);
        report.m_lines.push_back("wrote " + result.m_datPath.u8string() + ": archive " +
                                 Describe(result.m_archiveSize));
    } else {
        report.m_lines.push_back(line + ", archive " + Describe(result.m_archiveSize) +
                                 " at offset " + std::to_string(result.m_archiveOffset));
    }
    // Signing runs only after every file has been written in place.
    if (options.m_sign) {
        if (!SignInstaller(options.m_output, options.m_signing, error)) {
            std::error_code ignored;
            // When signing fails, the .dat written beside the output is removed.
            if (options.m_dat)
                std::filesystem::remove(result.m_datPath, ignored);
            return false;
        }
        report.m_lines.push_back("signed " + options.m_output.u8string() + " with osslsigncode");
    }
    return true;
}
