/*
 * Turns a method name from the command line into a CPackingMethod, and supplies the matching help
 * text and the executable-extension test. ParseMethodName splits the name at colons and hands the
 * first part to ParseBaseName. ParseBaseName recognises the fixed names (auto and the bcj2 forms);
 * otherwise it splits at '+' and passes the pieces to ParseFilter and ParseCompressor. Each
 * remaining part is then applied as a modifier. The parsers only set the fields they recognise,
 * which is why ParseMethodName resets the method to its defaults first.
 */
#include "PackingMethod.h"

#include <cctype>
#include <vector>

const char* const kDefaultMethodName = "auto";

namespace {

struct CFilterName {
    const char* m_name;
    EFilter m_filter;
};

// Plain filter names, where bcj and x86 both select the x86 filter; delta names carry a number and
// are parsed separately below.
const CFilterName kFilterNames[] = {
    {"bcj", EFilter::X86},     {"x86", EFilter::X86}, {"ppc", EFilter::PowerPc},
    {"ia64", EFilter::Ia64},   {"arm", EFilter::Arm}, {"armt", EFilter::ArmThumb},
    {"sparc", EFilter::Sparc},
};

// Sets compressor only on a match, so on false it keeps whatever value it held.
bool ParseCompressor(const std::string& text, ECompressor& compressor)
{
    if (text == "copy") {
        compressor = ECompressor::Copy;
    } else if (text == "lzma") {
        compressor = ECompressor::Lzma;
    } else if (text == "lzma2") {
        compressor = ECompressor::Lzma2;
    } else {
        return false;
    }
    return true;
}

bool ParseFilter(const std::string& text, CPackingMethod& method)
{
    for (const CFilterName& entry : kFilterNames) {
        if (text == entry.m_name) {
            method.m_filter = entry.m_filter;
            return true;
        }
    }
    // Accepts "delta" followed by one to three characters, each of which must be a digit. The
    // length limit of 8 also keeps distance small enough to leave no room for overflow: delta4
    // gives 4, and delta256 gives 256.
    if (text.size() > 5 && text.compare(0, 5, "delta") == 0 && text.size() <= 8) {
        uint32_t distance = 0;
        for (size_t i = 5; i < text.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(text[i])))
                return false;
            distance = distance * 10 + static_cast<uint32_t>(text[i] - '0');
        }
        // delta04 and delta0 fail on the leading zero, and delta300 fails the range, so every
        // accepted distance has exactly one spelling.
        if (text[5] == '0' || distance < 1 || distance > 256)
            return false;
        method.m_filter = EFilter::Delta;
        method.m_deltaDistance = distance;
        return true;
    }
    return false;
}

// The fixed names are checked before any '+' split, so bcj2-lzma never reaches ParseCompressor.
// auto selects the x86 filter with LZMA2 but limits the filter to executables.
bool ParseBaseName(const std::string& name, CPackingMethod& method)
{
    if (name == "auto") {
        method.m_filter = EFilter::X86;
        method.m_compressor = ECompressor::Lzma2;
        method.m_filterExecutablesOnly = true;
        return true;
    }
    if (name == "bcj2" || name == "bcj2-lzma2") {
        method.m_filter = EFilter::Bcj2;
        method.m_compressor = ECompressor::Lzma2;
        return true;
    }
    if (name == "bcj2-lzma") {
        method.m_filter = EFilter::Bcj2;
        method.m_compressor = ECompressor::Lzma;
        return true;
    }
    // Without '+', the whole name must be a coder, so bcj alone fails. With '+', the text before
    // the first '+' is the filter and the rest is the coder: bcj+lzma2 gives X86 with Lzma2, while
    // bcj+lzma2+x fails in ParseCompressor.
    const size_t plus = name.find('+');
    if (plus == std::string::npos)
        return ParseCompressor(name, method.m_compressor);
    return ParseFilter(name.substr(0, plus), method) &&
           ParseCompressor(name.substr(plus + 1), method.m_compressor);
}

}  // namespace

bool ParseMethodName(const std::string& name, CPackingMethod& method, std::string& error)
{
    // Reset first, because the parsers below only set the fields they recognise, so values from an
    // earlier call would otherwise survive.
    method = CPackingMethod();
    std::vector<std::string> parts;
    size_t start = 0;
    // Splits at every colon and keeps empty parts, so "lzma2:" yields "lzma2" and "", and the
    // empty modifier is then refused. For the last part colon is npos, and substr takes the rest
    // of the string.
    for (;;) {
        const size_t colon = name.find(':', start);
        parts.push_back(name.substr(start, colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    // Set before parsing so that every false return below carries it; it is cleared only on
    // success.
    error = "unknown method \"" + name + "\" (see --help for the list)";
    if (!ParseBaseName(parts[0], method))
        return false;
    // Modifiers may come in any order, and a repeated modifier has no further effect.
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] == "non-solid") {
            method.m_solid = false;
        } else if (parts[i] == "plain-header") {
            method.m_encodeHeader = false;
        } else {
            return false;
        }
    }
    // Only a solid auto gets the planned folder layout. auto:non-solid keeps the executables-only
    // x86 filter but puts each file in its own folder.
    method.m_autoLayout = parts[0] == "auto" && method.m_solid;
    error.clear();
    return true;
}

std::string DescribeMethodNames()
{
    return "Methods (--method NAME):\n"
           "  auto            the default: the files, in their order, cut at file boundaries into\n"
           "                  --folders solid folders (default 2, one per core of the machine\n"
           "                  that installs: its folders are decoded side by side), 4 MiB each\n"
           "                  at least, balanced by what their files pack to (a fast pass over\n"
           "                  all of them); each folder one LZMA2 stream (level 7\n"
           "                  extreme with lc 3 pb 0, or level 7 with lc 2 pb 0 where\n"
           "                  executables hold most of its bytes; dictionary 16 MiB at most),\n"
           "                  encoded on a thread of its own.\n"
           "                  Executables (.exe .dll .sys .ocx .cpl .scr .drv .efi .ax .acm) go\n"
           "                  through the x86 BCJ filter, in folders of their own, only when a\n"
           "                  sample of them packs at least 1% smaller with it and their folders\n"
           "                  leave the heaviest folder at most a tenth heavier (the report\n"
           "                  shows what the sample gave)\n"
           "  copy, lzma, lzma2\n"
           "                  one coder: stored, LZMA, or LZMA2 (LZMA2 larger than one block is\n"
           "                  written as independent blocks, encoded on all cores)\n"
           "  FILTER+CODER    a filter behind copy, lzma or lzma2; FILTER is one of\n"
           "                  bcj (x86), ppc, ia64, arm, armt, sparc, deltaN (N = 1..256),\n"
           "                  e.g. bcj+lzma2, ppc+lzma, delta4+lzma2, arm+copy\n"
           "  bcj2            BCJ2: main stream LZMA2, call and jump streams LZMA, range coder\n"
           "                  stream stored\n"
           "  bcj2-lzma       the same with the main stream in LZMA\n"
           "Modifiers, appended to any name:\n"
           "  :non-solid      one folder per file instead of one folder for all files\n"
           "  :plain-header   the archive header stored as is instead of compressed with LZMA\n"
           "  e.g. bcj+lzma2:non-solid:plain-header\n";
}

bool IsExecutableName(const std::string& relativePath)
{
    static const char* const kExtensions[] = {".exe", ".dll", ".sys", ".ocx", ".cpl",
                                              ".scr", ".drv", ".efi", ".ax",  ".acm"};
    const size_t slash = relativePath.rfind('/');
    const std::string name = slash == std::string::npos ? relativePath
                                                        : relativePath.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = name.substr(dot);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* known : kExtensions) {
        if (extension == known)
            return true;
    }
    return false;
}
