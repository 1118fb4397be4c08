// The harness's command line (FuzzMain.cpp lists the modes).
#pragma once

#include <cstdint>
#include <string>

// What one run of the harness is asked to do; folders end with a separator.
struct COptions {
    std::string mode;
    std::wstring seeds;
    std::wstring work;
    uint64_t seed = 1;
    uint64_t start = 0;
    uint64_t cases = UINT64_MAX;
    double seconds = 0;
    std::string seedName;
    std::wstring file;
    std::wstring out;
    std::string kind;
    uint64_t caseNumber = 0;
    bool window = false;  // a case behind the progress window
    bool dat = false;     // a case whose archive is the program's .dat sibling
    bool baseline = true;
    bool trace = false;
    uint64_t crashAt = UINT64_MAX;  // for checking the runner: this case crashes on purpose
    uint64_t bound = 256u << 20;
};

// The UTF-8 text as UTF-16.
std::wstring Wide(const char* text);

// Fills `options` from the arguments; false on an unknown option or a missing value.
bool ParseOptions(int argc, char** argv, COptions& options);
