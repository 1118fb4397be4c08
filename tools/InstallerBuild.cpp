#include "InstallerBuild.h"

#include <algorithm>
#include <cstdlib>
#include <map>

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

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

std::string Hex(const uint8_t* bytes, size_t size) {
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
bool FolderKeyOf(const CArchiveEntry& entry, std::u16string& key, std::string& error) {
  key.clear();
  // Archives written on Windows may separate with '\', which the program treats as '/' does.
  std::u16string name = entry.m_Units;
  std::replace(name.begin(), name.end(), u'\\', u'/');
  if (entry.m_IsDirectory && !name.empty() && name.back() == u'/') name.pop_back();
  for (const std::u16string& part : SplitPath(name)) {
    if (part == u".") continue;
    const std::string problem = WindowsNameProblem(part);
    if (!problem.empty()) {
      error = "the archive stores \"" + entry.m_Name +
              "\", which the installer cannot create on Windows: its name has " + problem;
      return false;
    }
    if (!key.empty()) key.push_back(u'/');
    key += part;
  }
  // A folder entry "." (bsdtar writes one for "-C dir .") is the temporary folder itself.
  if (key.empty() && !entry.m_IsDirectory) {
    error = "the archive stores a file without a name (\"" + entry.m_Name + "\")";
    return false;
  }
  return true;
}

// The archive's files and the folder's files must be the same files with the same contents.
// The first difference in path order is the reason.
bool CompareWithFolder(const std::vector<CArchiveEntry>& entries,
                       const std::vector<std::u16string>& keys,
                       const std::vector<CPayloadItem>& folderItems,
                       const std::filesystem::path& folder, std::string& error) {
  std::map<std::u16string, const CArchiveEntry*> archiveFiles;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].m_IsDirectory) archiveFiles[keys[i]] = &entries[i];
  }
  std::map<std::u16string, const CPayloadItem*> folderFiles;
  for (const CPayloadItem& item : folderItems) {
    if (!item.m_IsDirectory) folderFiles[item.m_Name] = &item;
  }
  auto archiveIt = archiveFiles.begin();
  auto folderIt = folderFiles.begin();
  const std::string where = " (--manifest-from " + folder.u8string() + ")";
  while (archiveIt != archiveFiles.end() || folderIt != folderFiles.end()) {
    if (folderIt == folderFiles.end() ||
        (archiveIt != archiveFiles.end() && archiveIt->first < folderIt->first)) {
      error = "the archive holds " + archiveIt->second->m_Name + ", which the folder lacks" + where;
      return false;
    }
    if (archiveIt == archiveFiles.end() || folderIt->first < archiveIt->first) {
      error = "the folder holds " + folderIt->second->m_RelativePath +
              ", which the archive lacks" + where;
      return false;
    }
    uint8_t digest[NManifestFormat::kDigestSize];
    if (!HashFile(folderIt->second->m_FullPath, folderIt->second->m_RelativePath, digest, error)) {
      return false;
    }
    if (!std::equal(digest, digest + NManifestFormat::kDigestSize, archiveIt->second->m_Digest)) {
      error = archiveIt->second->m_Name + " differs between the archive (SHA-512 " +
              Hex(archiveIt->second->m_Digest, 8) + "...) and the folder (SHA-512 " +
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
  std::vector<CPayloadItem> m_PayloadItems;  // --payload only: what the archive will hold
  std::vector<CManifestItem> m_Entries;
  CDeliveredFiles m_Files;
};

bool CollectFromPayload(const CBuildOptions& options, CDelivery& delivery, std::string& error) {
  if (!ScanPayload(options.m_Payload, delivery.m_PayloadItems, error) ||
      !ClampToSourceDateEpoch(delivery.m_PayloadItems, error)) {
    return false;
  }
  std::vector<std::u16string> paths;
  std::vector<std::string> shown;
  for (const CPayloadItem& item : delivery.m_PayloadItems) {
    paths.push_back(item.m_Name);
    shown.push_back(item.m_RelativePath);
    if (!item.m_IsDirectory) delivery.m_Files.m_Paths.push_back(item.m_Name);
  }
  return CheckWindowsPaths(paths, shown, error) &&
         CollectManifest(delivery.m_PayloadItems, delivery.m_Entries, error);
}

bool CollectFromArchive(const CBuildOptions& options, CDelivery& delivery, std::string& error) {
  if (!CheckArchiveSignature(options.m_Archive, error)) return false;
  std::vector<CArchiveEntry> entries;
  if (!ReadArchiveEntries(options.m_Archive, entries, error)) return false;
  std::vector<std::u16string> keys(entries.size());
  std::vector<std::u16string> named;
  std::vector<std::string> shown;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!FolderKeyOf(entries[i], keys[i], error)) return false;
    if (keys[i].empty()) continue;
    named.push_back(keys[i]);
    shown.push_back(entries[i].m_Name);
  }
  if (!CheckWindowsPaths(named, shown, error)) return false;
  std::vector<CPayloadItem> folderItems;
  if (!ScanPayload(options.m_ManifestFrom, folderItems, error) ||
      !CompareWithFolder(entries, keys, folderItems, options.m_ManifestFrom, error)) {
    return false;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].m_IsDirectory) continue;
    CManifestItem entry;
    // Keyed by the name exactly as the archive stores it, "./" and all: that is the path the
    // program looks up.
    entry.path = ManifestPathOf(entries[i].m_Units);
    std::copy(entries[i].m_Digest, entries[i].m_Digest + NManifestFormat::kDigestSize,
              entry.digest);
    delivery.m_Entries.push_back(entry);
    delivery.m_Files.m_Paths.push_back(keys[i]);
  }
  return true;
}

std::string Describe(uint64_t bytes) {
  return std::to_string(bytes) + " bytes";
}

}  // namespace

bool ClampToSourceDateEpoch(std::vector<CPayloadItem>& items, std::string& error) {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (text == nullptr || *text == 0) return true;
  uint64_t seconds = 0;
  for (const char* c = text; *c != 0; ++c) {
    if (*c < '0' || *c > '9' || seconds > 100000000000ULL) {
      error = std::string("SOURCE_DATE_EPOCH is not a number of seconds: ") + text;
      return false;
    }
    seconds = seconds * 10 + static_cast<uint64_t>(*c - '0');
  }
  const uint64_t limit = kUnixEpochAsFileTime + seconds * 10000000ULL;
  for (CPayloadItem& item : items) item.m_ModificationTime = std::min(item.m_ModificationTime, limit);
  return true;
}

bool BuildInstaller(const CBuildOptions& options, CBuildReport& report, std::string& error) {
  if (options.m_Dat && !EndsWithExe(options.m_Output)) {
    error = "with --dat the installer's name must end in .exe: " + options.m_Output.u8string();
    return false;
  }
  std::error_code code;
  if (std::filesystem::equivalent(options.m_Output, options.m_Program, code)) {
    error = "the installer would replace the program it is made from: " +
            options.m_Output.u8string();
    return false;
  }
  if (options.m_Output.has_parent_path()) {
    std::filesystem::create_directories(options.m_Output.parent_path(), code);
    if (code) {
      error = "cannot create the folder of " + options.m_Output.u8string() + ": " +
              code.message();
      return false;
    }
  }
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(options.m_Program, "program", bytes, error)) return false;
  CPeImage image;
  if (!image.Parse(std::move(bytes), error)) {
    error = options.m_Program.u8string() + " is " + error;
    return false;
  }
  if (image.IsSigned()) {
    error = options.m_Program.u8string() +
            " carries an Authenticode signature; anything written into it or after it breaks "
            "that signature: give the unsigned program and sign the installer with --sign-cert "
            "and --sign-key";
    return false;
  }
  if (image.FindSection(NManifestFormat::kSectionName) >= 0 ||
      image.DataEnd() != image.Bytes().size()) {
    error = options.m_Program.u8string() +
            " is an installer already (it carries a manifest or data after its sections); give "
            "the program as the build made it";
    return false;
  }

  CDelivery delivery;
  const bool collected = options.m_Payload.empty() ? CollectFromArchive(options, delivery, error)
                                                   : CollectFromPayload(options, delivery, error);
  if (!collected) return false;

  std::vector<uint8_t> configText;
  if (options.m_HasConfig &&
      !ReadWholeFile(options.m_Config, "configuration", configText, error)) {
    return false;
  }
  if (!CheckConfig(options.m_HasConfig, std::string(configText.begin(), configText.end()),
                   delivery.m_Files, report.m_Warnings, error)) {
    return false;
  }

  uint8_t seed[NManifestFormat::kSeedSize];
  if (options.m_HasSeed) {
    SeedFromText(options.m_Seed, seed);
  } else {
    SeedFromEntries(delivery.m_Entries, seed);
  }
  if (!options.m_Icon.empty() || !options.m_VersionInfo.empty()) {
    if (!UpdateResources(image, options.m_Icon, options.m_VersionInfo, error)) return false;
    report.m_Lines.push_back("replaced the" +
                             std::string(options.m_Icon.empty() ? "" : " icon") +
                             std::string(!options.m_Icon.empty() && !options.m_VersionInfo.empty()
                                             ? " and the"
                                             : "") +
                             std::string(options.m_VersionInfo.empty() ? "" : " version block"));
  }

  // The manifest goes into its section whole, unless that would push an appended archive
  // beyond the program's search: then its digests follow the archive.
  const uint64_t programSize = image.Bytes().size();
  std::vector<uint8_t> blob;
  std::vector<uint8_t> digestTable;
  if (!WriteManifestBlob(delivery.m_Entries, seed, blob, error)) return false;
  const uint64_t fileAlignment = image.FileAlignment();
  const uint64_t inlineSize = programSize + (blob.size() + fileAlignment - 1) / fileAlignment *
                                                fileAlignment;
  const bool digestsAfterArchive =
      !options.m_Dat && (options.m_DigestsAfterArchive || inlineSize + 32 > kArchiveSearchLimit);
  if (digestsAfterArchive &&
      !WriteManifestBlobAndTable(delivery.m_Entries, seed, /*digestTableOffset=*/1, blob,
                                 digestTable, error)) {
    return false;
  }
  if (!image.AppendSection(NManifestFormat::kSectionName, blob,
                           kSectionInitializedData | kSectionMemoryRead, error)) {
    return false;
  }
  const uint64_t headerAt = image.Sections().back().m_RawPointer;
  std::vector<uint8_t> program = image.Bytes();
  CAssemblyResult result;
  if (options.m_HasConfig && !PlaceConfigBlock(program, configText, result, error)) return false;
  if (!options.m_Dat && !CheckArchivePlace(program, error)) {
    error += " (the program is " + Describe(programSize) + ", its manifest of " +
             std::to_string(delivery.m_Entries.size()) + " files takes " +
             Describe(blob.size()) + " in it)";
    return false;
  }
  report.m_Lines.push_back(
      "manifest of " + std::to_string(delivery.m_Entries.size()) + " files: " +
      Describe(blob.size()) + " in section " + NManifestFormat::kSectionName +
      (digestsAfterArchive
           ? ", its " + Describe(digestTable.size()) + " of digests after the archive"
           : std::string()) +
      ", mask seed from " + (options.m_HasSeed ? "--seed" : "the payload's digests"));

  std::filesystem::path archive = options.m_Archive;
  std::filesystem::path packed;
  if (!options.m_Payload.empty()) {
    CPackingMethod method;
    if (!ParseMethodName(options.m_Method, method, error)) return false;
    packed = options.m_Output;
    packed += ".7z.partial";
    CSevenZipWriter writer(method, options.m_Compression);
    CArchiveSummary summary;
    if (!writer.Write(delivery.m_PayloadItems, packed, summary, error)) {
      std::error_code ignored;
      std::filesystem::remove(packed, ignored);
      return false;
    }
    report.m_Lines.push_back("packed " + std::to_string(summary.m_Files) + " files and " +
                             std::to_string(summary.m_EmptyItems) + " empty items: " +
                             Describe(summary.m_UnpackedSize) + " -> " +
                             Describe(summary.m_ArchiveSize) + " with " + options.m_Method);
    archive = packed;
  }
  if (digestsAfterArchive) {
    std::error_code code;
    const uint64_t archiveSize = std::filesystem::file_size(archive, code);
    if (code) {
      error = "cannot read archive " + archive.u8string();
      return false;
    }
    NManifestFormat::StoreUInt64(
        program.data() + headerAt + NManifestFormat::kDigestTableOffsetField,
        program.size() + archiveSize);
  }
  const bool written = WriteInstallerFiles(program, image.ChecksumOffset(), archive,
                                           options.m_Dat, options.m_Output, result, error,
                                           digestTable);
  if (!packed.empty()) {
    std::error_code ignored;
    std::filesystem::remove(packed, ignored);
  }
  if (!written) return false;
  std::string line = "wrote " + options.m_Output.u8string() + ": program " +
                     Describe(result.m_ProgramSize);
  if (options.m_HasConfig) {
    line += ", configuration block of " + Describe(result.m_ConfigSize) + " at offset " +
            std::to_string(result.m_ConfigOffset);
  }
  if (options.m_Dat) {
    report.m_Lines.push_back(line);
    report.m_Lines.push_back("wrote " + result.m_DatPath.u8string() + ": archive " +
                             Describe(result.m_ArchiveSize));
  } else {
    report.m_Lines.push_back(line + ", archive " + Describe(result.m_ArchiveSize) +
                             " at offset " + std::to_string(result.m_ArchiveOffset));
  }
  if (options.m_Sign) {
    if (!SignInstaller(options.m_Output, options.m_Signing, error)) {
      std::error_code ignored;
      if (options.m_Dat) std::filesystem::remove(result.m_DatPath, ignored);
      return false;
    }
    report.m_Lines.push_back("signed " + options.m_Output.u8string() + " with osslsigncode");
  }
  return true;
}
