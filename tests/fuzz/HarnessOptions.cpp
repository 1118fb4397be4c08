/*
 * Turns the harness's command line into a COptions: argv[1] is the mode, then flags without a
 * value and name-value pairs in any order, with paths converted from UTF-8 to UTF-16 by Wide.
 */
#include "fuzz/HarnessOptions.h"

#include <windows.h>

#include <cstdlib>

std::wstring Wide(const char* text)
{
    // With -1 as the input length the returned count includes the terminating zero, so "ab" gives
    // 3 and the string is sized 2; a failed conversion returns 0 and gives an empty string.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length - 1 : 0), L'\0');
    // An empty text (count 1) has nothing to write, so the second call is skipped.
    if (length > 1)
        ::MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], length);
    return wide;
}

bool ParseOptions(int argc, char** argv, COptions& options)
{
    if (argc < 2)
        return false;
    options.mode = argv[1];
    for (int i = 2; i < argc; i++) {
        const std::string name = argv[i];
        if (name == "--window") {
            options.window = true;
            continue;
        }
        if (name == "--dat") {
            options.dat = true;
            continue;
        }
        if (name == "--trace") {
            options.trace = true;
            continue;
        }
        if (name == "--no-baseline") {
            options.baseline = false;
            continue;
        }
        // Every option not handled above takes the next argument as its value, so an option left
        // without one at the end makes the whole parse fail.
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        // Numbers go through strtoull and strtod, so text that is not a number reads as 0 and does
        // not fail the parse.
        if (name == "--seeds")
            options.seeds = Wide(value);
        else if (name == "--work")
            options.work = Wide(value);
        else if (name == "--seed")
            options.seed = std::strtoull(value, nullptr, 10);
        else if (name == "--start")
            options.start = std::strtoull(value, nullptr, 10);
        else if (name == "--cases")
            options.cases = std::strtoull(value, nullptr, 10);
        else if (name == "--seconds")
            options.seconds = std::strtod(value, nullptr);
        else if (name == "--seed-name")
            options.seedName = value;
        else if (name == "--file")
            options.file = Wide(value);
        else if (name == "--out")
            options.out = Wide(value);
        else if (name == "--kind")
            options.kind = value;
        else if (name == "--case")
            options.caseNumber = std::strtoull(value, nullptr, 10);
        else if (name == "--bound")
            options.bound = std::strtoull(value, nullptr, 10);
        else if (name == "--crash-at")
            options.crashAt = std::strtoull(value, nullptr, 10);
        else
            return false;
    }
    return true;
}
