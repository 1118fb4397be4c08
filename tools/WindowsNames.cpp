/*
 * Checks relative installer paths against Windows naming rules. SplitPath cuts each path at '/',
 * and WindowsNameProblem tests each part for forbidden units, trailing dots or spaces, device
 * names and length. CheckWindowsPaths then keys a map by the case-folded whole path, so two paths
 * differing only in letter case are caught. Folding uses towupper_l in a C.UTF-8 locale made once,
 * or ASCII-only upper case when that locale cannot be made.
 */
#include "WindowsNames.h"

#include <locale.h>
#include <wctype.h>

#include <map>

namespace {

// ASCII only; 32 is the distance from 'a' to 'A'.
char16_t UpperAscii(char16_t unit)
{
    return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit;
}

// For example "con .txt" gives the stem "con ", then "CON", a device. "COM1" counts as a device,
// but "COM0" and "COM10" do not.
bool IsDeviceName(const std::u16string& part)
{
    // The stem before the first dot counts, and Windows ignores spaces before that dot.
    std::u16string stem = part.substr(0, part.find(u'.'));
    while (!stem.empty() && stem.back() == u' ')
        stem.pop_back();
    for (char16_t& unit : stem)
        unit = UpperAscii(unit);
    static const char16_t* const kNames[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
    for (const char16_t* name : kNames) {
        if (stem == name)
            return true;
    }
    if (stem.size() == 4 && (stem.compare(0, 3, u"COM") == 0 || stem.compare(0, 3, u"LPT") == 0)) {
        const char16_t digit = stem[3];
        // The superscript digits count as well.
        return (digit >= u'1' && digit <= u'9') || digit == u'\u00b9' || digit == u'\u00b2' ||
               digit == u'\u00b3';
    }
    return false;
}

}  // namespace

// Windows upper-cases every unit with its own table; the C library's Unicode upper case is
// that table for all practical names.
std::u16string FoldWindowsCase(const std::u16string& path)
{
    // Made on the first call and kept for the process; newlocale returns 0 when the locale is
    // unavailable.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::u16string folded = path;
    for (char16_t& unit : folded) {
        // A lone surrogate half is not a character towupper can map, so it is kept, and characters
        // above U+FFFF stay unfolded.
        if (unit >= 0xD800 && unit < 0xE000)
            continue;
        unit = utf8 != static_cast<locale_t>(0)
                   ? static_cast<char16_t>(towupper_l(static_cast<wint_t>(unit), utf8))
                   : UpperAscii(unit);
    }
    return folded;
}

bool IsWindowsNameUnit(char16_t unit)
{
    if (unit < 0x20)
        return false;
    switch (unit) {
    case u'\\':
    case u'/':
    case u':':
    case u'*':
    case u'?':
    case u'"':
    case u'<':
    case u'>':
    case u'|':
        return false;
    default:
        return true;
    }
}

std::string WindowsNameProblem(const std::u16string& part)
{
    // The order of the checks decides the message: a part with a control character and a trailing
    // dot reports the control character.
    if (part.empty() || part == u"." || part == u"..")
        return "an empty, \".\" or \"..\" part";
    for (char16_t unit : part) {
        if (unit < 0x20)
            return "a control character";
        if (!IsWindowsNameUnit(unit))
            return "one of \\ / : * ? \" < > |";
    }
    if (part.back() == u'.' || part.back() == u' ')
        return "a dot or space at the end";
    if (IsDeviceName(part))
        return "a Windows device name";
    // Counts UTF-16 units, so a character above U+FFFF counts twice.
    if (part.size() > 255)
        return "more than 255 characters in one part";
    return std::string();
}

std::vector<std::u16string> SplitPath(const std::u16string& path)
{
    std::vector<std::u16string> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find(u'/', start);
        // With npos, slash - start is huge, and substr takes just the rest. For example "a//b/"
        // gives "a", "", "b" and "" (the empty parts then fail WindowsNameProblem).
        parts.push_back(path.substr(start, slash - start));
        if (slash == std::u16string::npos)
            return parts;
        start = slash + 1;
    }
}

bool CheckWindowsPaths(const std::vector<std::u16string>& paths,
                       const std::vector<std::string>& shownPaths, std::string& error)
{
    // shownPaths is indexed in parallel with paths, so it must be at least as long.
    std::map<std::u16string, size_t> seen;
    for (size_t i = 0; i < paths.size(); ++i) {
        for (const std::u16string& part : SplitPath(paths[i])) {
            const std::string problem = WindowsNameProblem(part);
            if (!problem.empty()) {
                error = "the installer cannot create \"" + shownPaths[i] +
                        "\" on Windows: its name has " + problem;
                return false;
            }
        }
        // emplace keeps the first index for a folded path, so the message names the earlier path
        // first.
        const auto inserted = seen.emplace(FoldWindowsCase(paths[i]), i);
        if (!inserted.second) {
            error = "\"" + shownPaths[inserted.first->second] + "\" and \"" + shownPaths[i] +
                    "\" are the same file on Windows, where letter case does not tell names apart";
            return false;
        }
    }
    return true;
}
