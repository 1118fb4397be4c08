// vellicor-builder: the host side of the installer build. scripts/make-installer drives it.
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "InstallerAssembler.h"
#include "InstallerBuild.h"
#include "InstallerReport.h"
#include "ManifestGenerator.h"
#include "PackingMethod.h"
#include "PayloadScanner.h"
#include "SevenZipWriter.h"

namespace {

// Printed to stdout for help, with the method list appended, and to stderr alone when the command
// is missing or unknown.
const char kUsage[] =
    "usage:\n"
    "  vellicor-builder build -o OUT.exe --program PROGRAM.exe [--config FILE] [--method NAME]\n"
    "                         [--dat] [--seed TEXT] [--icon FILE.ico]\n"
    "                         [--version-info KEY=VALUE]... [--sign-cert FILE --sign-key FILE\n"
    "                         [--sign-pass-file FILE] [--timestamp-url URL]]\n"
    "                         (--payload DIR | --archive FILE.7z --manifest-from DIR)\n"
    "      builds an installer from the pre-built program (see scripts/make-installer --help)\n"
    "  vellicor-builder inspect FILE.exe\n"
    "      reports what an installer holds and whether its parts agree\n"
    "  vellicor-builder pack -o OUT.7z [--method NAME] [--level 0-9[e]] [--threads N]\n"
    "                        [--folders N] [--block-size BYTES] DIR\n"
    "      packs the folder DIR as a 7z archive; --level: liblzma's preset, \"e\" its extreme\n"
    "      variant (default: 6; \"auto\" chooses per folder); --threads: folders or blocks\n"
    "      encoded at once (default: one per processor); --folders: see \"auto\" below\n"
    "  vellicor-builder manifest -o OUT.bin [--seed TEXT] DIR\n"
    "      writes the digest manifest of the files below DIR, as an installer carries it\n"
    "  vellicor-builder assemble -o OUT.exe --program PROGRAM.exe --archive FILE.7z\n"
    "                            [--config FILE] [--dat]\n"
    "      writes program + configuration block + archive (or the archive as OUT.dat)\n"
    "  vellicor-builder check-method NAME\n"
    "      exits 0 when NAME is a method name\n"
    "  vellicor-builder methods\n"
    "      lists the method names\n";

// Shown by the build-help command, followed by the method list; RunBuild's own option table has to
// be kept in step with it by hand.
const char kBuildHelp[] =
    "  -o OUT.exe              the installer to write\n"
    "  --config FILE           UTF-8 configuration text, placed between the block markers as it "
    "is;\n"
    "                          checked first; without it the installer runs with its defaults\n"
    "  --method NAME           how --payload is packed (default: auto); see the list below\n"
    "  --folders N             \"auto\" only: at most N solid folders (1 to 64, default 2), one\n"
    "                          per core of the machines that will install, which decode the\n"
    "                          folders side by side\n"
    "  --threads N             folders (or blocks) encoded at once (default: one per processor)\n"
    "  --dat                   write the archive into OUT.dat beside OUT.exe instead of appending "
    "it\n"
    "  --payload DIR           pack DIR and take the manifest from DIR\n"
    "  --archive FILE.7z       use this archive byte for byte ...\n"
    "  --manifest-from DIR     ... after checking that it holds exactly the files of DIR\n"
    "  --seed TEXT             seed of the manifest's mask (default: from the payload's digests)\n"
    "  --digests-after-archive keep the manifest's digests after the appended archive, not in the\n"
    "                          program (done anyway when they would push the archive beyond the\n"
    "                          8 MiB the program searches)\n"
    "  --icon FILE.ico         the installer's icon\n"
    "  --version-info KEY=VALUE  a string of the version block (ProductName, CompanyName,\n"
    "                          FileDescription, ProductVersion, FileVersion, LegalCopyright, "
    "...);\n"
    "                          may be given many times\n"
    "  --sign-cert FILE        sign the finished installer (Authenticode, through osslsigncode)\n"
    "  --sign-key FILE         with this private key ...\n"
    "  --sign-pass-file FILE   ... whose password this file holds\n"
    "  --timestamp-url URL     RFC 3161 time-stamp server for the signature\n"
    "  --program FILE          the installer program (default: the build's own)\n";

// Prefix of every error and warning line; main replaces it from VELLICOR_BUILDER_NAME when that
// variable is set.
std::string g_name = "vellicor-builder";

// Prints the message under the tool's name and yields exit status 1, so callers can write return
// Fail(...).
int Fail(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", g_name.c_str(), message.c_str());
    return 1;
}

// Options of one subcommand: "-x VALUE" / "--name VALUE" pairs, "--flag" switches, and one
// positional argument at most.
struct CArguments {
    // Pairs in command-line order; m_flags may hold the same flag more than once.
    std::vector<std::pair<std::string, std::string>> m_values;
    std::vector<std::string> m_flags;
    std::vector<std::string> m_positional;

    // Returns the first matching value, or null when the option was not given; ParseArguments
    // refuses repeats, so there is at most one.
    const std::string* Value(const std::string& name) const
    {
        for (const auto& entry : m_values) {
            if (entry.first == name)
                return &entry.second;
        }
        return nullptr;
    }
    bool Flag(const std::string& name) const
    {
        for (const auto& flag : m_flags) {
            if (flag == name)
                return true;
        }
        return false;
    }
};

// Scans from argv[2], past the program and subcommand names. A value option takes the next word
// whatever it looks like, so "-o -x" sets -o to "-x". A repeated value option is refused while
// flags may repeat. Any other word starting with '-' is an unknown option, except a lone "-",
// which is positional like every remaining word.
bool ParseArguments(int argc, char** argv, const std::vector<std::string>& valueOptions,
                    const std::vector<std::string>& flagOptions, CArguments& arguments,
                    std::string& error)
{
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        bool known = false;
        for (const auto& name : valueOptions) {
            if (word != name)
                continue;
            if (i + 1 >= argc) {
                error = "option " + word + " needs a value";
                return false;
            }
            if (arguments.Value(word) != nullptr) {
                error = "option " + word + " given twice";
                return false;
            }
            arguments.m_values.push_back({word, argv[++i]});
            known = true;
        }
        for (const auto& name : flagOptions) {
            if (word == name) {
                arguments.m_flags.push_back(word);
                known = true;
            }
        }
        if (known)
            continue;
        if (word.size() > 1 && word[0] == '-') {
            error = "unknown option " + word;
            return false;
        }
        arguments.m_positional.push_back(word);
    }
    return true;
}

// Accepts plain decimal digits only, with no sign, spaces or prefix; leading zeros pass, so "007"
// reads as 7. The 19-digit cap keeps value * 10 + digit inside uint64_t, whose largest value has
// 20 digits. Both bounds are inclusive.
bool ParseUnsigned(const std::string& text, uint64_t minimum, uint64_t maximum, uint64_t& value)
{
    if (text.empty() || text.size() > 19)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value >= minimum && value <= maximum;
}

// --folders N: the most "auto" folders; false with a message otherwise.
bool ParseFolders(const std::string& text, CCompressionSettings& settings, std::string& error)
{
    uint64_t number = 0;
    if (!ParseUnsigned(text, 1, 64, number)) {
        error = "--folders must be 1 to 64";
        return false;
    }
    settings.m_folders = static_cast<unsigned>(number);
    return true;
}

// --level N or Ne: liblzma's preset 0-9, "e" for its extreme variant.
bool ParseLevel(std::string text, CCompressionSettings& settings, std::string& error)
{
    // "9e" gives level 9, extreme; a lone "e" leaves empty text, which ParseUnsigned refuses.
    settings.m_extreme = !text.empty() && text.back() == 'e';
    if (settings.m_extreme)
        text.pop_back();
    uint64_t number = 0;
    if (!ParseUnsigned(text, 0, 9, number)) {
        error = "--level must be 0 to 9, optionally followed by e (extreme)";
        return false;
    }
    settings.m_level = static_cast<uint32_t>(number);
    settings.m_levelGiven = true;
    return true;
}

// Packed size as a percentage of unpacked with one decimal: 250 of 1000 bytes gives "25.0%". An
// empty payload gives "-" instead of dividing by zero.
std::string Ratio(uint64_t packed, uint64_t unpacked)
{
    if (unpacked == 0)
        return "-";
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f%%",
                  100.0 * static_cast<double>(packed) / static_cast<double>(unpacked));
    return text;
}

// Validates every option before scanning or writing anything, so a bad number fails without
// touching the output. The method is parsed first because --folders is checked against it.
int RunPack(int argc, char** argv)
{
    CArguments arguments;
    std::string error;
    if (!ParseArguments(argc, argv,
                        {"-o", "--method", "--level", "--threads", "--folders", "--block-size"}, {},
                        arguments, error)) {
        return Fail(error);
    }
    // -o must be present and exactly one folder given; paths go through u8path so UTF-8 names are
    // kept as UTF-8.
    if (arguments.Value("-o") == nullptr || arguments.m_positional.size() != 1) {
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
        if (!ParseLevel(*level, settings, error))
            return Fail(error);
    }
    if (const std::string* folders = arguments.Value("--folders")) {
        if (!method.m_autoLayout)
            return Fail("--folders applies to the method \"auto\" only");
        if (!ParseFolders(*folders, settings, error))
            return Fail(error);
    }
    if (const std::string* threads = arguments.Value("--threads")) {
        if (!ParseUnsigned(*threads, 1, 256, number))
            return Fail("--threads must be 1 to 256");
        settings.m_threads = static_cast<unsigned>(number);
    }
    if (const std::string* blockSize = arguments.Value("--block-size")) {
        // The upper bound 1ull << 32 is 4294967296, the figure the message gives.
        if (!ParseUnsigned(*blockSize, 4096, 1ull << 32, number)) {
            return Fail("--block-size must be 4096 to 4294967296 bytes");
        }
        settings.m_lzma2BlockSize = number;
    }
    // Timing starts before the scan, so the reported seconds include reading the folder as well as
    // packing.
    const auto started = std::chrono::steady_clock::now();
    std::vector<CPayloadItem> items;
    if (!ScanPayload(std::filesystem::u8path(arguments.m_positional[0]), items, error) ||
        !ClampToSourceDateEpoch(items, error)) {
        return Fail(error);
    }
    CSevenZipWriter writer(method, settings);
    CArchiveSummary summary;
    const std::filesystem::path output = std::filesystem::u8path(*arguments.Value("-o"));
    // A failed write removes the output so no partial archive is left; a removal error is ignored
    // because the write error is the one reported.
    if (!writer.Write(items, output, summary, error)) {
        std::error_code ignored;
        std::filesystem::remove(output, ignored);
        return Fail(error);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!summary.m_layoutNote.empty())
        std::printf("%s\n", summary.m_layoutNote.c_str());
    // Counts are cast to unsigned long long to match %llu; the method shown is the name as typed
    // or the default.
    std::printf("packed %llu files and %llu empty items in %llu folders: %llu -> %llu bytes (%s) "
                "with %s in %.1f s\n",
                static_cast<unsigned long long>(summary.m_files),
                static_cast<unsigned long long>(summary.m_emptyItems),
                static_cast<unsigned long long>(summary.m_folders),
                static_cast<unsigned long long>(summary.m_unpackedSize),
                static_cast<unsigned long long>(summary.m_archiveSize),
                Ratio(summary.m_archiveSize, summary.m_unpackedSize).c_str(),
                methodName ? methodName->c_str() : kDefaultMethodName, seconds);
    return 0;
}

// Scans DIR, collects the manifest entries, picks the seed and writes the blob in one piece;
// nothing is written when any earlier step fails.
int RunManifest(int argc, char** argv)
{
    CArguments arguments;
    std::string error;
    if (!ParseArguments(argc, argv, {"-o", "--seed"}, {}, arguments, error))
        return Fail(error);
    if (arguments.Value("-o") == nullptr || arguments.m_positional.size() != 1) {
        return Fail("manifest needs -o OUT.bin and one folder");
    }
    std::vector<CPayloadItem> items;
    std::vector<CManifestItem> entries;
    if (!ScanPayload(std::filesystem::u8path(arguments.m_positional[0]), items, error) ||
        !CollectManifest(items, entries, error)) {
        return Fail(error);
    }
    uint8_t seed[NManifestFormat::kSeedSize];
    // An explicit seed text overrides the seed derived from the collected entries.
    if (const std::string* text = arguments.Value("--seed")) {
        SeedFromText(*text, seed);
    } else {
        SeedFromEntries(entries, seed);
    }
    std::vector<uint8_t> blob;
    // No archive, so no dictionary to record: the program keeps its own memory rule.
    if (!WriteManifestBlob(entries, seed, /*largestDictionary=*/std::nullopt, blob, error))
        return Fail(error);
    std::ofstream file(std::filesystem::u8path(*arguments.Value("-o")),
                       std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(blob.data()),
               static_cast<std::streamsize>(blob.size()));
    // Checking the stream after close catches an open failure, a short write and a failing flush
    // alike.
    file.close();
    if (!file)
        return Fail("cannot write " + *arguments.Value("-o"));
    std::printf("manifest of %zu entries: %zu bytes\n", entries.size(), blob.size());
    return 0;
}

// Reads the value of a build option, refusing a second one.
bool TakeValue(const std::string& option, const std::string& value, bool& seen, std::string& target,
               std::string& error)
{
    if (seen) {
        error = option + " given twice";
        return false;
    }
    seen = true;
    target = value;
    return true;
}

// True only for an existing regular file that could also be opened for reading; a folder or a
// missing path gives false.
bool IsReadableFile(const std::string& path)
{
    std::error_code code;
    std::ifstream probe(std::filesystem::u8path(path), std::ios::binary);
    return std::filesystem::is_regular_file(std::filesystem::u8path(path), code) && probe.good();
}

// Errors such as a missing path come back through code and count as not a folder.
bool IsFolder(const std::string& path)
{
    std::error_code code;
    return std::filesystem::is_directory(std::filesystem::u8path(path), code);
}

// Parses its own options rather than using ParseArguments, because --version-info may repeat and
// builds a list while every other value option may appear once, and no positional words are
// allowed. The checks then run in a fixed order and each failure returns at once, so only the
// first problem is reported.
int RunBuild(int argc, char** argv)
{
    const char* const kValueOptions[] = {
        "-o",          "--program",       "--config",         "--method",        "--payload",
        "--archive",   "--manifest-from", "--seed",           "--icon",          "--version-info",
        "--sign-cert", "--sign-key",      "--sign-pass-file", "--timestamp-url", "--threads",
        "--folders",
    };
    // Both maps are filled through operator[], so an option never given reads as seen false with
    // an empty value, and TakeValue's flag starts false on first use.
    std::map<std::string, std::string> values;
    std::map<std::string, bool> seen;
    CBuildOptions options;
    std::string error;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--dat") {
            options.m_dat = true;
            continue;
        }
        if (option == "--digests-after-archive") {
            options.m_digestsAfterArchive = true;
            continue;
        }
        bool known = false;
        for (const char* name : kValueOptions)
            known = known || option == name;
        if (!known)
            return Fail("unknown option or stray argument: " + option + " (see --help)");
        if (i + 1 >= argc)
            return Fail("option " + option + " needs a value (see --help)");
        const std::string value = argv[++i];
        if (option == "--version-info") {
            const size_t equals = value.find('=');
            // The key must be non-empty but the value may be empty: "Comments=" is accepted and
            // "=x" refused. The split is at the first '=', so "A=b=c" gives key A and value "b=c".
            if (equals == std::string::npos || equals == 0) {
                return Fail("--version-info takes KEY=VALUE: " + value);
            }
            options.m_versionInfo.emplace_back(value.substr(0, equals), value.substr(equals + 1));
            continue;
        }
        if (!TakeValue(option, value, seen[option], values[option], error))
            return Fail(error);
    }
    auto has = [&](const char* option) { return seen[option]; };
    auto path = [&](const char* option) { return std::filesystem::u8path(values[option]); };

    if (!has("-o"))
        return Fail("-o OUT.exe is required (see --help)");
    options.m_output = path("-o");
    // Exactly one source is required: --payload alone, or --archive together with --manifest-from.
    // --method and --folders shape packing, so they are refused alongside a ready archive.
    if (has("--payload")) {
        if (has("--archive") || has("--manifest-from")) {
            return Fail("--payload cannot be combined with --archive or --manifest-from");
        }
        if (!IsFolder(values["--payload"])) {
            return Fail("payload folder not found: " + values["--payload"]);
        }
        options.m_payload = path("--payload");
    } else if (has("--archive")) {
        if (!has("--manifest-from"))
            return Fail("--archive needs --manifest-from DIR");
        if (has("--method"))
            return Fail("--method applies to --payload only");
        if (has("--folders"))
            return Fail("--folders applies to --payload only");
        if (!IsReadableFile(values["--archive"])) {
            return Fail("archive not found or unreadable: " + values["--archive"]);
        }
        if (!IsFolder(values["--manifest-from"])) {
            return Fail("manifest folder not found: " + values["--manifest-from"]);
        }
        options.m_archive = path("--archive");
        options.m_manifestFrom = path("--manifest-from");
    } else {
        return Fail(
            "give --payload DIR, or --archive FILE.7z with --manifest-from DIR (see --help)");
    }
    if (has("--config")) {
        if (!IsReadableFile(values["--config"])) {
            return Fail("configuration file not found or unreadable: " + values["--config"]);
        }
        options.m_hasConfig = true;
        options.m_config = path("--config");
    }
    // An explicitly empty --method is refused here rather than reaching ParseMethodName.
    options.m_method = has("--method") ? values["--method"] : kDefaultMethodName;
    if (options.m_method.empty())
        return Fail("--method needs a name (see --help)");
    // The help text puts the archive into OUT.dat beside OUT.exe, and this run is refused unless
    // EndsWithExe accepts the output name.
    if (options.m_dat && !EndsWithExe(options.m_output)) {
        return Fail("with --dat the installer's name must end in .exe: " + values["-o"]);
    }
    CPackingMethod method;
    // The name is parsed here to validate it and to learn m_autoLayout; options keeps the name as
    // text.
    if (!ParseMethodName(options.m_method, method, error)) {
        return Fail("unknown method \"" + options.m_method + "\" (see --help for the list)");
    }
    if (has("--threads")) {
        uint64_t number = 0;
        if (!ParseUnsigned(values["--threads"], 1, 256, number)) {
            return Fail("--threads must be 1 to 256");
        }
        options.m_compression.m_threads = static_cast<unsigned>(number);
    }
    // --folders is checked after the method because only a method with m_autoLayout accepts it.
    if (has("--folders")) {
        if (!method.m_autoLayout)
            return Fail("--folders applies to the method \"auto\" only");
        if (!ParseFolders(values["--folders"], options.m_compression, error))
            return Fail(error);
    }
    if (!has("--program"))
        return Fail("--program PROGRAM.exe is required");
    options.m_program = path("--program");
    if (!IsReadableFile(values["--program"])) {
        return Fail("program not found or unreadable: " + values["--program"]);
    }
    if (has("--seed")) {
        options.m_hasSeed = true;
        options.m_seed = values["--seed"];
    }
    if (has("--icon")) {
        if (!IsReadableFile(values["--icon"]))
            return Fail("icon not found: " + values["--icon"]);
        options.m_icon = path("--icon");
    }
    // Any signing option switches signing on, and then both certificate and key become mandatory,
    // so a timestamp URL alone is refused. Each given file is checked for readability, the
    // password file only when present.
    if (has("--sign-cert") || has("--sign-key") || has("--sign-pass-file") ||
        has("--timestamp-url")) {
        if (!has("--sign-cert") || !has("--sign-key")) {
            return Fail("signing needs both --sign-cert and --sign-key");
        }
        for (const char* option : {"--sign-cert", "--sign-key", "--sign-pass-file"}) {
            if (has(option) && !IsReadableFile(values[option])) {
                return Fail(std::string(option) +
                            " file not found or unreadable: " + values[option]);
            }
        }
        options.m_sign = true;
        options.m_signing.m_certificate = path("--sign-cert");
        options.m_signing.m_key = path("--sign-key");
        if (has("--sign-pass-file"))
            options.m_signing.m_passwordFile = path("--sign-pass-file");
        // Stays empty when --timestamp-url was not given, since values[] creates the entry empty.
        options.m_signing.m_timestampUrl = values["--timestamp-url"];
    }

    const auto started = std::chrono::steady_clock::now();
    CBuildReport report;
    // Warnings are printed even when the build failed, before the error, so every message reaches
    // stderr; the report lines go to stdout only on success.
    const bool built = BuildInstaller(options, report, error);
    for (const std::string& warning : report.m_warnings) {
        std::fprintf(stderr, "%s: warning: %s\n", g_name.c_str(), warning.c_str());
    }
    if (!built)
        return Fail(error);
    for (const std::string& line : report.m_lines)
        std::printf("%s\n", line.c_str());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("built in %.1f s\n", seconds);
    return 0;
}

// ReportOnInstaller's result becomes the exit status. Only 2 carries a message, and Fail prints it
// while returning 1, so that case ends with status 1.
int RunInspect(int argc, char** argv)
{
    if (argc != 3)
        return Fail("inspect needs one installer file");
    std::string error;
    const int result = ReportOnInstaller(std::filesystem::u8path(argv[2]), error);
    if (result == 2)
        return Fail(error);
    return result;
}

// Takes no positional argument; --dat is a flag and the rest are single-use value options. The
// summary reports where the archive went: its offset inside OUT.exe, or the separate .dat path.
int RunAssemble(int argc, char** argv)
{
    CArguments arguments;
    std::string error;
    if (!ParseArguments(argc, argv, {"-o", "--program", "--archive", "--config"}, {"--dat"},
                        arguments, error)) {
        return Fail(error);
    }
    if (arguments.Value("-o") == nullptr || arguments.Value("--program") == nullptr ||
        arguments.Value("--archive") == nullptr || !arguments.m_positional.empty()) {
        return Fail("assemble needs -o OUT.exe, --program and --archive");
    }
    CAssemblyInput input;
    input.m_output = std::filesystem::u8path(*arguments.Value("-o"));
    input.m_program = std::filesystem::u8path(*arguments.Value("--program"));
    input.m_archive = std::filesystem::u8path(*arguments.Value("--archive"));
    if (const std::string* config = arguments.Value("--config")) {
        input.m_hasConfig = true;
        input.m_config = std::filesystem::u8path(*config);
    }
    input.m_dat = arguments.Flag("--dat");
    CAssemblyResult result;
    if (!AssembleInstaller(input, result, error))
        return Fail(error);
    std::printf("wrote %s: program %llu bytes", input.m_output.u8string().c_str(),
                static_cast<unsigned long long>(result.m_programSize));
    // The configuration block's size and offset are printed only when --config was given.
    if (input.m_hasConfig) {
        std::printf(", configuration block of %llu bytes at offset %llu",
                    static_cast<unsigned long long>(result.m_configSize),
                    static_cast<unsigned long long>(result.m_configOffset));
    }
    if (input.m_dat) {
        std::printf("\nwrote %s: archive %llu bytes\n", result.m_datPath.u8string().c_str(),
                    static_cast<unsigned long long>(result.m_archiveSize));
    } else {
        std::printf(", archive %llu bytes at offset %llu\n",
                    static_cast<unsigned long long>(result.m_archiveSize),
                    static_cast<unsigned long long>(result.m_archiveOffset));
    }
    return 0;
}

}  // namespace

// Dispatches on argv[1], and each Run function parses from argv[2]. An unknown command prints the
// usage to stderr and fails with status 1.
int main(int argc, char** argv)
{
    // Names in archives and payloads are UTF-8 whatever the caller's locale says.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    if (const char* name = std::getenv("VELLICOR_BUILDER_NAME"))
        g_name = name;
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    const std::string command = argv[1];
    if (command == "build")
        return RunBuild(argc, argv);
    if (command == "inspect")
        return RunInspect(argc, argv);
    if (command == "pack")
        return RunPack(argc, argv);
    if (command == "manifest")
        return RunManifest(argc, argv);
    if (command == "assemble")
        return RunAssemble(argc, argv);
    if (command == "methods") {
        std::fputs(DescribeMethodNames().c_str(), stdout);
        return 0;
    }
    if (command == "check-method") {
        CPackingMethod method;
        std::string error;
        if (argc != 3)
            return Fail("check-method needs one name");
        // Exits 0 for a method name, otherwise prints the parser's message and exits 1.
        return ParseMethodName(argv[2], method, error) ? 0 : Fail(error);
    }
    if (command == "build-help") {
        std::fputs(kBuildHelp, stdout);
        std::fputs(DescribeMethodNames().c_str(), stdout);
        return 0;
    }
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        std::fputs(DescribeMethodNames().c_str(), stdout);
        return 0;
    }
    std::fputs(kUsage, stderr);
    return Fail("unknown command " + command);
}
