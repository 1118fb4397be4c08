// The whole-road fuzz and fault harness. scripts/fuzz prepares the seeds, runs this program
// under Wine, restarts it after a crash and reports; see scripts/fuzz --help.
//
//   fuzz_harness fuzz --seeds DIR --work DIR [--seed K] [--start I] [--cases N] [--seconds S]
//                     [--no-baseline] [--trace] [--crash-at I]
//   fuzz_harness faults --seeds DIR --work DIR [--seed K]
//   fuzz_harness one --seeds DIR --work DIR --seed-name NAME --file FILE [--window] [--dat]
//   fuzz_harness dump --seeds DIR --seed K --case I --out FILE
//   fuzz_harness minimize --seeds DIR --work DIR --seed-name NAME --file IN --out OUT --kind K
//                         [--window] [--dat]
//   fuzz_harness hold FILE MS EVENT
//   fuzz_harness guard-check --seeds DIR --work DIR --kind access|terminate|hang
//       (ends the way a broken case would, to prove that such a case is reported)
//
// Folders end with a separator. Events go to <work>harness\events.jsonl.
#include <windows.h>

#include <process.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "fuzz/CaseEvents.h"
#include "fuzz/CrashGuard.h"
#include "fuzz/EventLog.h"
#include "fuzz/FaultTable.h"
#include "fuzz/FuzzRun.h"
#include "fuzz/HarnessOptions.h"
#include "fuzz/LockHolder.h"
#include "fuzz/Minimize.h"
#include "fuzz/ProcessHooks.h"
#include "fuzz/Road.h"
#include "fuzz/SeedSet.h"
#include "fuzz/StackTrace.h"
#include "platform/ProgramInstance.h"

namespace {

int RunOne(const COptions& options, CRoad& road, const std::vector<CSeed>& seeds)
{
    size_t index = 0;
    const CSeed* seed = FindSeed(seeds, options.seedName, index);
    CBytes bytes;
    if (seed == nullptr || !ReadFileBytes(options.file, bytes))
        return 2;
    CRoadOptions base;
    base.memoryBound = options.bound;
    base.showProgress = options.window;
    base.datSibling = options.dat;
    NCrashGuard::SetCase(0, seed->name.c_str());
    const CRoadReport report = road.Run(bytes, seed->manifest, base);
    WriteEvent(CaseEvent("one", 0, *seed, "", report));
    return report.findings.empty() ? 0 : 1;
}

unsigned __stdcall TerminateOnThread(void*)
{
    std::terminate();
}

// Breaks the way a case could break; the crash guard must report it (exit code 3 or 4).
int GuardCheck(const COptions& options)
{
    NCrashGuard::SetCase(7, "guard-check");
    if (options.kind == "access") {
        volatile int* nowhere = nullptr;
        return *nowhere;
    }
    if (options.kind == "terminate") {
        const uintptr_t thread = _beginthreadex(nullptr, 0, TerminateOnThread, nullptr, 0, nullptr);
        ::WaitForSingleObject(reinterpret_cast<HANDLE>(thread), INFINITE);
        return 0;
    }
    if (options.kind == "hang") {
        NCrashGuard::Arm(/*slowMs=*/500, /*hangMs=*/2000);
        ::Sleep(60000);
        return 0;
    }
    return 2;
}

int Hold(int argc, char** argv)
{
    if (argc < 5)
        return 2;
    return HoldFile(Wide(argv[2]).c_str(), static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)),
                    Wide(argv[4]).c_str());
}

// Drives other than the ones the harness is given would let a hostile item name reach the
// machine's own files; refuse to run with any.
bool DrivesAreContained(std::string& error)
{
    const DWORD drives = ::GetLogicalDrives();
    for (int letter = 0; letter < 26; letter++) {
        if ((drives & (1u << letter)) == 0)
            continue;
        const char name = static_cast<char>('A' + letter);
        if (name == 'C' || name == 'F' || name == 'H' || name == 'S')
            continue;
        error = std::string("drive ") + name +
                ": is mapped; the harness runs only in a prefix "
                "with C:, F: (work), H: (program) and S: (seeds)";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "hold") == 0)
        return Hold(argc, argv);
    std::string missing;
    if (!NProcessHooks::Install(missing)) {
        std::fprintf(stderr, "fuzz_harness: cannot redirect %s\n", missing.c_str());
        return 2;
    }
    g_programInstance = ::GetModuleHandleW(nullptr);
    COptions options;
    if (!ParseOptions(argc, argv, options) || options.seeds.empty()) {
        std::fprintf(stderr, "usage: see tests/fuzz/FuzzMain.cpp\n");
        return 2;
    }
    std::vector<CSeed> seeds;
    std::vector<CMutationSeed> mutationSeeds;
    std::string error;
    if (!LoadSeeds(options.seeds, seeds, mutationSeeds, error)) {
        std::fprintf(stderr, "fuzz_harness: %s\n", error.c_str());
        return 2;
    }
    if (options.mode == "dump") {
        CMutant mutant;
        CRoadOptions road;
        const size_t seedIndex = MakeCase(mutationSeeds, options.seed, options.caseNumber, mutant,
                                          road);
        if (!WriteFileBytes(options.out, mutant.bytes))
            return 2;
        std::printf("%s\t%s\t%s%s\n", seeds[seedIndex].name.c_str(), mutant.description.c_str(),
                    road.showProgress ? "window" : "no-window", road.datSibling ? " dat" : "");
        return 0;
    }

    if (!DrivesAreContained(error)) {
        std::fprintf(stderr, "fuzz_harness: %s\n", error.c_str());
        return 2;
    }
    ::CreateDirectoryW((options.work + L"harness").c_str(), nullptr);
    if (!OpenEventLog(options.work + L"harness\\events.jsonl")) {
        std::fprintf(stderr, "fuzz_harness: cannot open the event log\n");
        return 2;
    }
    NCrashGuard::Install();
    CRoad road(options.work);
    if (!road.Prepare(error)) {
        std::fprintf(stderr, "fuzz_harness: %s\n", error.c_str());
        return 2;
    }
    WriteEvent(CEvent("start")
                   .Add("mode", options.mode)
                   .Add("seeds", static_cast<uint64_t>(seeds.size()))
                   .Add("base", std::to_string(ImageLoadAddress())));
    if (options.mode == "fuzz")
        return RunFuzz(options, road, seeds, mutationSeeds);
    if (options.mode == "faults") {
        CRoadOptions base;
        base.memoryBound = options.bound;
        const int failures = RunFaultTable(road, seeds, mutationSeeds, options.seed, base);
        WriteEvent(CEvent("faults-done").Add("failures", failures));
        return failures == 0 ? 0 : 1;
    }
    if (options.mode == "one")
        return RunOne(options, road, seeds);
    if (options.mode == "guard-check")
        return GuardCheck(options);
    if (options.mode == "minimize")
        return RunMinimize(options, road, seeds, mutationSeeds);
    std::fprintf(stderr, "fuzz_harness: unknown mode %s\n", options.mode.c_str());
    return 2;
}
