/*
 * Checks an installer configuration at build time: the grammar parser splits the text into
 * entries, each entry's name is checked for being known and not repeated, and the first values of
 * ExecuteFile, RunProgram and Directory are then tested against the delivered files. CDeliveredSet
 * and its lookups both go through DeliveredKey, so separators, "." parts and letter case do not
 * matter. Problems the installer could not survive set error and return false; the others only add
 * warnings.
 */
#include "ConfigCheck.h"

#include <algorithm>
#include <set>

#include "WindowsNames.h"
#include "launcher/ConfigGrammar.h"
#include "output/ManifestFormat.h"

namespace {

// Names the installer falls back to: the first when there is no configuration text, the second
// when neither ExecuteFile nor RunProgram is given.
const char16_t kDefaultExecuteFile[] = u"SetupVellicor.exe";
const char16_t kDefaultRunProgram[] = u"setup.exe";

// Programs every Windows has on its search path; a RunProgram may start them by name.
const char* const kSystemPrograms[] = {
    "cmd.exe",      "msiexec.exe", "rundll32.exe", "regsvr32.exe", "powershell.exe", "pwsh.exe",
    "wscript.exe",  "cscript.exe", "reg.exe",      "regedit.exe",  "sc.exe",         "net.exe",
    "netsh.exe",    "xcopy.exe",   "robocopy.exe", "taskkill.exe", "schtasks.exe",   "icacls.exe",
    "certutil.exe", "dism.exe",    "pnputil.exe",  "wusa.exe",     "notepad.exe",    "explorer.exe",
    "mshta.exe",    "expand.exe",  "timeout.exe",  "bcdedit.exe",  "wevtutil.exe",   "msconfig.exe",
};

std::string Utf8Of(const std::u16string& units)
{
    std::string out;
    NManifestFormat::AppendPathBytes(units.data(), units.size(), out);
    return out;
}

// True only for an exact, whole match, unit for unit: u"Dir" against "Directory" fails once i
// reaches 3.
bool IsAscii(const std::u16string& units, const char* ascii)
{
    size_t i = 0;
    for (; ascii[i] != 0; ++i) {
        if (i >= units.size() || units[i] != static_cast<unsigned char>(ascii[i]))
            return false;
    }
    return i == units.size();
}

char16_t LowerAscii(char16_t unit)
{
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + 32) : unit;
}

// Only A to Z are folded, on both sides, so non-ASCII letters must match exactly.
bool IsAsciiNoCase(const std::u16string& units, const char* ascii)
{
    std::u16string lower = units;
    for (char16_t& unit : lower)
        unit = LowerAscii(unit);
    std::string wanted = ascii;
    for (char& c : wanted)
        c = static_cast<char>(LowerAscii(static_cast<char16_t>(c)));
    return IsAscii(lower, wanted.c_str());
}

// A path relative to the temporary folder in the form the delivered set keeps: parts joined by
// '/', "." and empty parts dropped, case folded. Empty when the path climbs out (".." parts)
// or is not relative (a drive, a share, a leading separator).
std::u16string DeliveredKey(const std::u16string& path)
{
    // A leading separator or a second unit ':' (as in "C:x") marks a path that is not relative,
    // and such a path gets no key.
    if (path.empty() || path[0] == u'\\' || path[0] == u'/' ||
        (path.size() >= 2 && path[1] == u':')) {
        return std::u16string();
    }
    std::u16string slashed = path;
    std::replace(slashed.begin(), slashed.end(), u'\\', u'/');
    std::u16string key;
    // Parts ".", "sub", "" and "Setup.EXE" give "sub/Setup.EXE" before folding; a single ".." part
    // anywhere rejects the whole path instead of resolving it.
    for (const std::u16string& part : SplitPath(slashed)) {
        if (part.empty() || part == u".")
            continue;
        if (part == u"..")
            return std::u16string();
        if (!key.empty())
            key.push_back(u'/');
        key += part;
    }
    return FoldWindowsCase(key);
}

// Paths without a key are never stored, and looking one up is always false, so an absolute
// ExecuteFile is never found.
class CDeliveredSet {
public:
    explicit CDeliveredSet(const CDeliveredFiles& files)
    {
        for (const std::u16string& path : files.m_paths) {
            const std::u16string key = DeliveredKey(path);
            if (!key.empty())
                m_keys.insert(key);
        }
    }
    bool Contains(const std::u16string& path) const
    {
        const std::u16string key = DeliveredKey(path);
        return !key.empty() && m_keys.count(key) != 0;
    }

private:
    std::set<std::u16string> m_keys;
};

std::string DescribeSyntaxError(EConfigSyntaxError error)
{
    switch (error) {
    case EConfigSyntaxError::EmptyName:
        return "an entry begins with '=' (no name)";
    case EConfigSyntaxError::MissingEquals:
        return "'=' expected after the name";
    case EConfigSyntaxError::MissingQuote:
        return "a value in double quotes expected after '='";
    case EConfigSyntaxError::UnclosedValue:
        return "the value's closing double quote is missing";
    case EConfigSyntaxError::BadUtf8:
        return "not UTF-8";
    case EConfigSyntaxError::None:
        break;
    }
    return "syntax error";
}

// The program part of a command line the way CreateProcess takes it: a quoted first token, or
// the text up to the first blank.
std::u16string ProgramPart(const std::u16string& commandLine)
{
    // For "C:\a b\x.exe" /q the result is C:\a b\x.exe; without a closing quote, everything after
    // the opening quote is taken.
    if (!commandLine.empty() && commandLine[0] == u'"') {
        const size_t end = commandLine.find(u'"', 1);
        return commandLine.substr(1, end == std::u16string::npos ? std::u16string::npos : end - 1);
    }
    const size_t end = commandLine.find_first_of(u" \t");
    return commandLine.substr(0, end);
}

std::u16string BaseName(const std::u16string& path)
{
    const size_t slash = path.find_last_of(u"\\/");
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// Only the last path part is compared, case-insensitively, and .exe is added when it has no dot,
// so "MsiExec" matches msiexec.exe.
bool IsSystemProgram(const std::u16string& program)
{
    std::u16string name = BaseName(program);
    if (name.find(u'.') == std::u16string::npos)
        name += u".exe";
    for (const char* known : kSystemPrograms) {
        if (IsAsciiNoCase(name, known))
            return true;
    }
    return false;
}

// Checks the command that RunProgram (with the Directory prefix) starts.
void CheckRunProgram(const std::u16string& runProgram, const std::u16string& prefix,
                     const CDeliveredSet& delivered, std::vector<std::string>& warnings)
{
    // "%%T\" and "%%T" name the temporary folder, where the delivered files are.
    std::u16string command = runProgram;
    bool inTemporaryFolder = false;
    // Only a leading %%T counts: "%%T\tool.exe /q" and "%%Ttool.exe /q" both leave "tool.exe /q",
    // and the Directory prefix is then not applied.
    if (command.compare(0, 3, u"%%T") == 0) {
        command = command.substr(command.size() > 3 && command[3] == u'\\' ? 4 : 3);
        inTemporaryFolder = true;
    }
    const std::u16string program = ProgramPart(command);
    // A %%T anywhere else in the program cannot be resolved here, so the command goes unchecked.
    if (program.find(u"%%T") != std::u16string::npos)
        return;
    std::u16string relative = inTemporaryFolder ? program : prefix + program;
    // When the prefix itself begins with a double quote, the joined text is cut back to its quoted
    // program part.
    if (!relative.empty() && relative[0] == u'"')
        relative = ProgramPart(relative);
    const bool hasExtension = BaseName(relative).find(u'.') != std::u16string::npos;
    // A name without an extension is also tried with .exe, so "tool" passes when tool.exe is
    // delivered.
    if (delivered.Contains(relative) || (!hasExtension && delivered.Contains(relative + u".exe"))) {
        return;
    }
    // Only a bare name, with no prefix, folder or drive, counts as looked up on the search path.
    const bool searched = !inTemporaryFolder && prefix.empty() &&
                          program.find_first_of(u"\\/:") == std::u16string::npos;
    if (searched && IsSystemProgram(program))
        return;
    std::string warning = "RunProgram starts \"" +
                          Utf8Of(inTemporaryFolder ? u"%%T\\" + program : prefix + program) +
                          "\", which the payload does not hold";
    if (!searched && IsSystemProgram(program)) {
        warning +=
            "; to start the system's " + Utf8Of(BaseName(program)) +
            " set Directory=\"\" (the default prefix .\\ looks in the temporary folder only)";
    } else {
        warning += " and which is no program Windows brings";
    }
    warnings.push_back(warning);
}

}  // namespace

std::string DescribeTextPosition(const std::string& text, uint32_t offset)
{
    uint32_t line = 1;
    uint32_t column = 1;
    for (uint32_t i = 0; i < offset && i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            ++line;
            column = 1;
        } else if ((byte & 0xC0) != 0x80) {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

bool CheckConfig(bool hasText, const std::string& text, const CDeliveredFiles& files,
                 std::vector<std::string>& warnings, std::string& error)
{
    const CDeliveredSet delivered(files);
    // Missing and empty text are treated alike: the installer then starts the default ExecuteFile
    // name, so its absence is only a warning.
    if (!hasText || text.empty()) {
        if (!delivered.Contains(kDefaultExecuteFile)) {
            warnings.push_back(std::string("without a configuration the installer starts ") +
                               Utf8Of(kDefaultExecuteFile) + ", which the payload does not hold");
        }
        return true;
    }
    // A zero byte fails the check at its own position before the grammar runs.
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) {
        error = "configuration " + DescribeTextPosition(text, static_cast<uint32_t>(zero)) +
                ": a zero byte, which the installer refuses";
        return false;
    }
    std::vector<CConfigSyntaxEntry> entries;
    CConfigSyntaxFailure failure;
    if (!ParseConfigSyntax(text.data(), static_cast<uint32_t>(text.size()), entries, failure)) {
        error = "configuration " + DescribeTextPosition(text, failure.offset) + ": " +
                DescribeSyntaxError(failure.error);
        return false;
    }

    // Holds the first entry of each known name, in text order. Unknown names and later repeats
    // never enter, so the lookups below see the values the installer uses.
    std::vector<const CConfigSyntaxEntry*> firsts;
    for (const CConfigSyntaxEntry& entry : entries) {
        const std::string where = "configuration " + DescribeTextPosition(text, entry.nameOffset);
        bool known = false;
        for (const char* name : kConfigKeyNames) {
            if (IsAscii(entry.name, name))
                known = true;
        }
        if (!known) {
            std::string warning = where + ": unknown key \"" + Utf8Of(entry.name) +
                                  "\", which the installer ignores";
            // A byte order mark stays part of the first name and makes it unknown; the hint is
            // added only for the entry at offset 0.
            if (entry.nameOffset == 0 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
                warning +=
                    " (the text begins with a UTF-8 byte order mark, which the installer takes "
                    "as part of the first name: save it without one)";
            }
            // A name that matches a known key only when case is ignored gets the exact spelling
            // suggested.
            for (const char* name : kConfigKeyNames) {
                if (IsAsciiNoCase(entry.name, name)) {
                    warning += std::string(" (keys are case-sensitive: \"") + name + "\"?)";
                }
            }
            warnings.push_back(warning);
            continue;
        }
        const auto earlier = std::find_if(firsts.begin(), firsts.end(), [&](const auto* first) {
            return first->name == entry.name;
        });
        if (earlier != firsts.end()) {
            warnings.push_back(where + ": \"" + Utf8Of(entry.name) +
                               "\" given again; the installer uses the first value, from " +
                               DescribeTextPosition(text, (*earlier)->nameOffset));
            continue;
        }
        firsts.push_back(&entry);
    }
    auto value = [&](const char* name, bool& present) {
        for (const CConfigSyntaxEntry* entry : firsts) {
            if (IsAscii(entry->name, name)) {
                present = true;
                return entry;
            }
        }
        present = false;
        return static_cast<const CConfigSyntaxEntry*>(nullptr);
    };

    bool present = false;
    const CConfigSyntaxEntry* executeFile = value("ExecuteFile", present);
    // A non-empty ExecuteFile decides alone. If it is delivered, the check ends true without
    // looking at RunProgram or Directory; if it is missing, the check fails at the value's
    // position. An empty value counts as absent.
    if (executeFile != nullptr && !executeFile->value.empty()) {
        if (!delivered.Contains(executeFile->value)) {
            error = "configuration " + DescribeTextPosition(text, executeFile->valueOffset) +
                    ": ExecuteFile \"" + Utf8Of(executeFile->value) +
                    "\" is not in the payload, so the installer could not start it";
            return false;
        }
        return true;
    }
    const CConfigSyntaxEntry* runProgram = value("RunProgram", present);
    // Without a usable ExecuteFile or RunProgram, the default run program is started, so its
    // absence is an error.
    if (runProgram == nullptr || runProgram->value.empty()) {
        if (!delivered.Contains(kDefaultRunProgram)) {
            error = "the configuration names no ExecuteFile and no RunProgram, so the installer "
                    "starts setup.exe, which the payload does not hold";
            return false;
        }
        return true;
    }
    const CConfigSyntaxEntry* directory = value("Directory", present);
    // A missing Directory stands for the prefix .\, while Directory="" gives an empty prefix,
    // which lets system programs be started by name.
    CheckRunProgram(runProgram->value, directory != nullptr ? directory->value : u".\\", delivered,
                    warnings);
    return true;
}
