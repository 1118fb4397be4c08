// vellicor-builder: the host side of the installer build. scripts/make-installer drives it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "InstallerAssembler.h"
#include "ManifestGenerator.h"
#include "PackingMethod.h"
#include "PayloadScanner.h"
#include "SevenZipWriter.h"

namespace {

const char kUsage[] =
    "usage:\n"
    "  vellicor-builder pack -o OUT.7z [--method NAME] [--level 0-9] [--threads N]\n"
    "                        [--block-size BYTES] DIR\n"
    "      packs the folder DIR as a 7z archive\n"
    "  vellicor-builder manifest -o OUT.cpp DIR\n"
    "      writes the digest manifest source for the files below DIR\n"
    "  vellicor-builder assemble -o OUT.exe --program PROGRAM.exe --archive FILE.7z\n"
    "                            [--config FILE] [--dat]\n"
    "      writes program + configuration block + archive (or the archive as OUT.dat)\n"
    "  vellicor-builder check-method NAME\n"
    "      exits 0 when NAME is a method name\n"
    "  vellicor-builder methods\n"
    "      lists the method names\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "vellicor-builder: %s\n", message.c_str());
  return 1;
}

// Options of one subcommand: "-x VALUE" / "--name VALUE" pairs, "--flag" switches, and one
// positional argument at most.
struct CArguments {
  std::vector<std::pair<std::string, std::string>> m_Values;
  std::vector<std::string> m_Flags;
  std::vector<std::string> m_Positional;

  const std::string* Value(const std::string& name) const {
    for (const auto& entry : m_Values) {
      if (entry.first == name) return &entry.second;
    }
    return nullptr;
  }
  bool Flag(const std::string& name) const {
    for (const auto& flag : m_Flags) {
      if (flag == name) return true;
    }
    return false;
  }
};

bool ParseArguments(int argc, char** argv, const std::vector<std::string>& valueOptions,
                    const std::vector<std::string>& flagOptions, CArguments& arguments,
                    std::string& error) {
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    bool known = false;
    for (const auto& name : valueOptions) {
      if (word != name) continue;
      if (i + 1 >= argc) {
        error = "option " + word + " needs a value";
        return false;
      }
      if (arguments.Value(word) != nullptr) {
        error = "option " + word + " given twice";
        return false;
      }
      arguments.m_Values.push_back({word, argv[++i]});
      known = true;
    }
    for (const auto& name : flagOptions) {
      if (word == name) {
        arguments.m_Flags.push_back(word);
        known = true;
      }
    }
    if (known) continue;
    if (word.size() > 1 && word[0] == '-') {
      error = "unknown option " + word;
      return false;
    }
    arguments.m_Positional.push_back(word);
  }
  return true;
}

bool ParseUnsigned(const std::string& text, uint64_t minimum, uint64_t maximum, uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value >= minimum && value <= maximum;
}

std::string Ratio(uint64_t packed, uint64_t unpacked) {
  if (unpacked == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f%%", 100.0 * static_cast<double>(packed) /
                                                  static_cast<double>(unpacked));
  return text;
}

int RunPack(int argc, char** argv) {
  CArguments arguments;
  std::string error;
  if (!ParseArguments(argc, argv, {"-o", "--method", "--level", "--threads", "--block-size"}, {},
                      arguments, error)) {
    return Fail(error);
  }
  if (arguments.Value("-o") == nullptr || arguments.m_Positional.size() != 1) {
    return Fail("pack needs -o OUT.7z and one folder");
  }
  const std::string* methodName = arguments.Value("--method");
  CPackingMethod method;
  if (!ParseMethodName(methodName ? *methodName : kDefaultMethodName, method, error)) {
    return Fail(error);
  }
  CCompressionSettings settings;
  uint64_t number = 0;
  if (const std::string* level = arguments.Value("--level")) {
    if (!ParseUnsigned(*level, 0, 9, number)) return Fail("--level must be 0 to 9");
    settings.m_Level = static_cast<uint32_t>(number);
  }
  if (const std::string* threads = arguments.Value("--threads")) {
    if (!ParseUnsigned(*threads, 1, 256, number)) return Fail("--threads must be 1 to 256");
    settings.m_Threads = static_cast<unsigned>(number);
  }
  if (const std::string* blockSize = arguments.Value("--block-size")) {
    if (!ParseUnsigned(*blockSize, 4096, 1ull << 32, number)) {
      return Fail("--block-size must be 4096 to 4294967296 bytes");
    }
    settings.m_Lzma2BlockSize = number;
  }
  const auto started = std::chrono::steady_clock::now();
  std::vector<CPayloadItem> items;
  if (!ScanPayload(std::filesystem::u8path(arguments.m_Positional[0]), items, error)) {
    return Fail(error);
  }
  CSevenZipWriter writer(method, settings);
  CArchiveSummary summary;
  const std::filesystem::path output = std::filesystem::u8path(*arguments.Value("-o"));
  if (!writer.Write(items, output, summary, error)) {
    std::error_code ignored;
    std::filesystem::remove(output, ignored);
    return Fail(error);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("packed %llu files and %llu empty items in %llu folders: %llu -> %llu bytes (%s) "
              "with %s in %.1f s\n",
              static_cast<unsigned long long>(summary.m_Files),
              static_cast<unsigned long long>(summary.m_EmptyItems),
              static_cast<unsigned long long>(summary.m_Folders),
              static_cast<unsigned long long>(summary.m_UnpackedSize),
              static_cast<unsigned long long>(summary.m_ArchiveSize),
              Ratio(summary.m_ArchiveSize, summary.m_UnpackedSize).c_str(),
              methodName ? methodName->c_str() : kDefaultMethodName, seconds);
  return 0;
}

int RunManifest(int argc, char** argv) {
  CArguments arguments;
  std::string error;
  if (!ParseArguments(argc, argv, {"-o"}, {}, arguments, error)) return Fail(error);
  if (arguments.Value("-o") == nullptr || arguments.m_Positional.size() != 1) {
    return Fail("manifest needs -o OUT.cpp and one folder");
  }
  std::vector<CManifestEntry> entries;
  if (!CollectManifest(std::filesystem::u8path(arguments.m_Positional[0]), entries, error) ||
      !WriteManifestSource(entries, std::filesystem::u8path(*arguments.Value("-o")), error)) {
    return Fail(error);
  }
  std::printf("manifest of %zu files\n", entries.size());
  return 0;
}

int RunAssemble(int argc, char** argv) {
  CArguments arguments;
  std::string error;
  if (!ParseArguments(argc, argv, {"-o", "--program", "--archive", "--config"}, {"--dat"},
                      arguments, error)) {
    return Fail(error);
  }
  if (arguments.Value("-o") == nullptr || arguments.Value("--program") == nullptr ||
      arguments.Value("--archive") == nullptr || !arguments.m_Positional.empty()) {
    return Fail("assemble needs -o OUT.exe, --program and --archive");
  }
  CAssemblyInput input;
  input.m_Output = std::filesystem::u8path(*arguments.Value("-o"));
  input.m_Program = std::filesystem::u8path(*arguments.Value("--program"));
  input.m_Archive = std::filesystem::u8path(*arguments.Value("--archive"));
  if (const std::string* config = arguments.Value("--config")) {
    input.m_HasConfig = true;
    input.m_Config = std::filesystem::u8path(*config);
  }
  input.m_Dat = arguments.Flag("--dat");
  CAssemblyResult result;
  if (!AssembleInstaller(input, result, error)) return Fail(error);
  std::printf("wrote %s: program %llu bytes", input.m_Output.u8string().c_str(),
              static_cast<unsigned long long>(result.m_ProgramSize));
  if (input.m_HasConfig) {
    std::printf(", configuration block of %llu bytes at offset %llu",
                static_cast<unsigned long long>(result.m_ConfigSize),
                static_cast<unsigned long long>(result.m_ConfigOffset));
  }
  if (input.m_Dat) {
    std::printf("\nwrote %s: archive %llu bytes\n", result.m_DatPath.u8string().c_str(),
                static_cast<unsigned long long>(result.m_ArchiveSize));
  } else {
    std::printf(", archive %llu bytes at offset %llu\n",
                static_cast<unsigned long long>(result.m_ArchiveSize),
                static_cast<unsigned long long>(result.m_ArchiveOffset));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const std::string command = argv[1];
  if (command == "pack") return RunPack(argc, argv);
  if (command == "manifest") return RunManifest(argc, argv);
  if (command == "assemble") return RunAssemble(argc, argv);
  if (command == "methods") {
    std::fputs(DescribeMethodNames().c_str(), stdout);
    return 0;
  }
  if (command == "check-method") {
    CPackingMethod method;
    std::string error;
    if (argc != 3) return Fail("check-method needs one name");
    return ParseMethodName(argv[2], method, error) ? 0 : Fail(error);
  }
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    std::fputs(DescribeMethodNames().c_str(), stdout);
    return 0;
  }
  std::fputs(kUsage, stderr);
  return Fail("unknown command " + command);
}
