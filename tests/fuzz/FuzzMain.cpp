// The whole-road fuzz and fault harness. scripts/fuzz prepares the seeds, runs this program
// under Wine, restarts it after a crash and reports; see scripts/fuzz --help.
//
//   fuzz_harness fuzz --seeds DIR --work DIR [--seed K] [--start I] [--cases N] [--seconds S]
//                     [--no-baseline] [--trace] [--crash-at I]
//   fuzz_harness faults --seeds DIR --work DIR [--seed K]
//   fuzz_harness one --seeds DIR --work DIR --seed-name NAME --file FILE [--window]
//   fuzz_harness dump --seeds DIR --seed K --case I --out FILE
//   fuzz_harness minimize --seeds DIR --work DIR --seed-name NAME --file IN --out OUT --kind K
//   fuzz_harness hold FILE MS EVENT
//   fuzz_harness guard-check --seeds DIR --work DIR --kind access|terminate|hang
//       (ends the way a broken case would, to prove that such a case is reported)
//
// Folders end with a separator. Events go to <work>harness\events.jsonl.
#include <windows.h>

#include <process.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "fuzz/ArchiveImage.h"
#include "fuzz/CrashGuard.h"
#include "fuzz/EventLog.h"
#include "fuzz/FaultTable.h"
#include "fuzz/LockHolder.h"
#include "fuzz/Mutator.h"
#include "fuzz/ProcessHooks.h"
#include "fuzz/Random.h"
#include "fuzz/Road.h"
#include "fuzz/SeedSet.h"
#include "fuzz/StackTrace.h"
#include "platform/ProgramInstance.h"

namespace {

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
    bool window = false;
    bool baseline = true;
    bool trace = false;
    uint64_t crashAt = UINT64_MAX;  // for checking the runner: this case crashes on purpose
    uint64_t bound = 256u << 20;
};

std::wstring Wide(const char* text)
{
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length - 1 : 0), L'\0');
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
        if (name == "--trace") {
            options.trace = true;
            continue;
        }
        if (name == "--no-baseline") {
            options.baseline = false;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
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

std::string Join(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ",") + part;
    return text;
}

std::string ResultText(HRESULT result)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

CEvent CaseEvent(const char* kind, int64_t number, const CSeed& seed, const std::string& mutation,
                 const CRoadReport& report)
{
    CEvent event(kind);
    event.Add("case", number)
        .Add("seed", seed.name)
        .Add("mutation", mutation)
        .Add("outcome", report.outcome)
        .Add("result", ResultText(report.result))
        .Add("findings", Join(report.findings))
        .Add("detail", report.detail)
        .Add("ms", report.ms)
        .Add("extract_ms", report.extractMs)
        .Add("threads", report.threads)
        .Add("peak", report.peakBytes);
    return event;
}

// Mutant `number` of a run: its seed and bytes, the same every time.
size_t MakeCase(const std::vector<CMutationSeed>& mutationSeeds, uint64_t runSeed,
                uint64_t number, CMutant& mutant, bool& showProgress)
{
    CRandom random = CRandom::ForCase(runSeed, number);
    const size_t seedIndex = static_cast<size_t>(random.Below(mutationSeeds.size()));
    showProgress = random.Chance(1, 4);
    mutant = Mutate(mutationSeeds, seedIndex, random);
    return seedIndex;
}

struct CStatistics {
    uint64_t cases = 0;
    std::map<std::string, uint64_t> outcomes;
    std::map<std::string, uint64_t> findings;
    std::map<std::string, uint64_t> steps;  // "<first step> -> <success|failure|finding>"
    double slowestMs = 0;
    int64_t slowestCase = -1;
    std::string slowestSeed;
    int64_t peakBytes = 0;
    int64_t peakCase = -1;
    std::string peakSeed;
};

std::string MapJson(const std::map<std::string, uint64_t>& map)
{
    std::string json = "{";
    for (const auto& entry : map)
        json += (json.size() > 1 ? "," : "") + JsonQuote(entry.first) + ":" +
                std::to_string(entry.second);
    return json + "}";
}

CEvent StatisticsEvent(const char* kind, const CStatistics& statistics, double seconds,
                       uint64_t start)
{
    CEvent event(kind);
    event.Add("start", start)
        .Add("cases", statistics.cases)
        .Add("seconds", seconds)
        .AddRaw("outcomes", MapJson(statistics.outcomes))
        .AddRaw("findings", MapJson(statistics.findings))
        .AddRaw("steps", MapJson(statistics.steps))
        .Add("slowest_ms", statistics.slowestMs)
        .Add("slowest_case", statistics.slowestCase)
        .Add("slowest_seed", statistics.slowestSeed)
        .Add("peak_bytes", statistics.peakBytes)
        .Add("peak_case", statistics.peakCase)
        .Add("peak_seed", statistics.peakSeed);
    return event;
}

// The mutation engine's own check: an archive whose header is stored again unchanged (plain,
// or compressed behind an encoded header) or that gets a stub in front must still install, or
// the engine would report its own mistakes as the program's.
void CheckIdentities(CRoad& road, const std::vector<CSeed>& seeds,
                     const std::vector<CMutationSeed>& mutationSeeds, const CRoadOptions& base)
{
    for (size_t s = 0; s < seeds.size(); s++) {
        const CMutationSeed& seed = mutationSeeds[s];
        if (!seeds[s].HasTag("expect-success") || !seed.image.headerKnown)
            continue;
        CBytes stub(4096, 0);
        stub[0] = 'M';
        stub[1] = 'Z';
        stub.insert(stub.end(), seed.bytes.begin(), seed.bytes.end());
        const std::pair<const char*, CBytes> variants[] = {
            {"header stored plain", ReplaceHeader(seed.bytes, seed.image, seed.image.header, false)},
            {"header encoded", ReplaceHeader(seed.bytes, seed.image, seed.image.header, true)},
            {"stub in front", stub},
        };
        for (const auto& variant : variants) {
            NCrashGuard::SetCase(-1, seeds[s].name.c_str());
            CRoadReport report = road.Run(variant.second, seeds[s].manifest, base);
            if (report.outcome != "success" || !report.findings.empty()) {
                report.findings.push_back("harness-identity");
                report.detail += std::string("the seed with its ") + variant.first +
                                 " ended in " + report.outcome + ";";
                WriteEvent(CaseEvent("baseline", -1, seeds[s], variant.first, report));
            }
        }
    }
}

int RunFuzz(const COptions& options, CRoad& road, const std::vector<CSeed>& seeds,
            const std::vector<CMutationSeed>& mutationSeeds)
{
    CRoadOptions base;
    base.memoryBound = options.bound;
    const std::wstring findings = options.work + L"harness\\findings\\";
    ::CreateDirectoryW(findings.c_str(), nullptr);

    // The unmutated seeds first: what each gives, and the one-time allocations out of the way.
    if (options.baseline) {
        for (size_t s = 0; s < seeds.size(); s++) {
            NCrashGuard::SetCase(-1, seeds[s].name.c_str());
            CRoadReport report = road.Run(mutationSeeds[s].bytes, seeds[s].manifest, base);
            // An archive from a writer the program must take, unchanged, must install.
            if (seeds[s].HasTag("expect-success") && report.outcome != "success") {
                report.findings.push_back("seed-fails");
                report.detail += "the unchanged seed ended in " + report.outcome + ";";
            }
            WriteEvent(CaseEvent("baseline", -1, seeds[s], "", report));
        }
        CheckIdentities(road, seeds, mutationSeeds, base);
    }

    CStatistics statistics;
    LARGE_INTEGER frequency;
    LARGE_INTEGER begin;
    LARGE_INTEGER lastProgress;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&begin);
    lastProgress = begin;
    const int64_t memoryAtStart = NProcessHooks::MemoryInUse();
    for (uint64_t number = options.start; number - options.start < options.cases; number++) {
        LARGE_INTEGER now;
        ::QueryPerformanceCounter(&now);
        const double elapsed =
            static_cast<double>(now.QuadPart - begin.QuadPart) / frequency.QuadPart;
        if (options.seconds > 0 && elapsed >= options.seconds)
            break;
        if (static_cast<double>(now.QuadPart - lastProgress.QuadPart) / frequency.QuadPart > 2) {
            lastProgress = now;
            // Everything so far, so that a run that crashes later still counts these cases.
            WriteEvent(StatisticsEvent("progress", statistics, elapsed, options.start)
                           .Add("case", number));
        }
        CMutant mutant;
        bool showProgress = false;
        const size_t seedIndex = MakeCase(mutationSeeds, options.seed, number, mutant, showProgress);
        const CSeed& seed = seeds[seedIndex];
        NCrashGuard::SetCase(static_cast<int64_t>(number), seed.name.c_str());
        if (number == options.crashAt)
            *static_cast<volatile int*>(nullptr) = 0;
        CRoadOptions caseOptions = base;
        caseOptions.showProgress = showProgress;
        const CRoadReport report = road.Run(mutant.bytes, seed.manifest, caseOptions);

        statistics.cases++;
        statistics.outcomes[report.outcome]++;
        for (const std::string& finding : report.findings)
            statistics.findings[finding]++;
        const std::string step = mutant.description.substr(0, mutant.description.find(' '));
        statistics.steps[step + " -> " +
                         (!report.findings.empty() ? "finding"
                                                   : report.outcome.substr(0, report.outcome.find(':')))]++;
        if (report.ms > statistics.slowestMs) {
            statistics.slowestMs = report.ms;
            statistics.slowestCase = static_cast<int64_t>(number);
            statistics.slowestSeed = seed.name;
        }
        if (report.peakBytes > statistics.peakBytes) {
            statistics.peakBytes = report.peakBytes;
            statistics.peakCase = static_cast<int64_t>(number);
            statistics.peakSeed = seed.name;
        }
        if (options.trace)
            WriteEvent(CaseEvent("case", static_cast<int64_t>(number), seed, mutant.description,
                                 report));
        if (!report.findings.empty()) {
            WriteFileBytes(findings + L"case-" + std::to_wstring(number) + L".7z", mutant.bytes);
            WriteEvent(CaseEvent("finding", static_cast<int64_t>(number), seed,
                                 mutant.description, report));
        }
    }
    LARGE_INTEGER end;
    ::QueryPerformanceCounter(&end);
    const double seconds = static_cast<double>(end.QuadPart - begin.QuadPart) / frequency.QuadPart;
    WriteEvent(StatisticsEvent("summary", statistics, seconds, options.start)
                   .Add("memory_drift", NProcessHooks::MemoryInUse() - memoryAtStart));
    return 0;
}

const CSeed* FindSeed(const std::vector<CSeed>& seeds, const std::string& name, size_t& index)
{
    for (index = 0; index < seeds.size(); index++) {
        if (seeds[index].name == name)
            return &seeds[index];
    }
    return nullptr;
}

bool HasKind(const CRoadReport& report, const std::string& kind)
{
    return std::find(report.findings.begin(), report.findings.end(), kind) !=
           report.findings.end();
}

// Runs `candidate` in a child harness (for kinds that end the process); true when it ended
// the same way.
bool ChildShows(const COptions& options, const CBytes& candidate, const std::string& kind)
{
    const std::wstring file = options.work + L"harness\\minimize-try.7z";
    WriteFileBytes(file, candidate);
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" one --seeds \"" + options.seeds +
                           L"\" --work \"" + options.work + L"try\\\" --seed-name " +
                           Wide(options.seedName.c_str()) + L" --file \"" + file + L"\"";
    ::CreateDirectoryW((options.work + L"try\\").c_str(), nullptr);
    ::CreateDirectoryW((options.work + L"try\\harness\\").c_str(), nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process))
        return false;
    ::WaitForSingleObject(process.hProcess, 300000);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    return (kind == "crash" && code == 3) || (kind == "hang" && code == 4);
}

// Brings `mutant` as close to its seed as the finding allows: differing bytes go back to the
// seed's in ever smaller groups, then the tail is cut while the finding stays.
int RunMinimize(const COptions& options, CRoad& road, const std::vector<CSeed>& seeds,
                const std::vector<CMutationSeed>& mutationSeeds)
{
    size_t index = 0;
    const CSeed* seed = FindSeed(seeds, options.seedName, index);
    CBytes best;
    if (seed == nullptr || !ReadFileBytes(options.file, best))
        return 2;
    const CBytes& original = mutationSeeds[index].bytes;
    const bool inChild = options.kind == "crash" || options.kind == "hang";
    int budget = inChild ? 40 : 400;
    CRoadOptions base;
    base.memoryBound = options.bound;
    auto shows = [&](const CBytes& candidate) {
        budget--;
        if (inChild)
            return ChildShows(options, candidate, options.kind);
        NCrashGuard::SetCase(-2, seed->name.c_str());
        return HasKind(road.Run(candidate, seed->manifest, base), options.kind);
    };

    const bool reproduced = shows(best);
    // Bytes in front of the archive (a stub) seldom matter.
    CArchiveImage image;
    if (reproduced && LoadArchiveImage(best, image) && image.start > 0) {
        const CBytes candidate(best.begin() + static_cast<ptrdiff_t>(image.start), best.end());
        if (shows(candidate))
            best = candidate;
    }
    std::vector<size_t> differing;
    for (size_t i = 0; i < std::min(best.size(), original.size()); i++) {
        if (best[i] != original[i])
            differing.push_back(i);
    }
    if (!reproduced)
        differing.clear();
    size_t groups = 2;
    while (!differing.empty() && budget > 0) {
        const size_t groupSize = (differing.size() + groups - 1) / groups;
        bool reduced = false;
        for (size_t g = 0; g * groupSize < differing.size() && budget > 0; g++) {
            CBytes candidate = best;
            const size_t first = g * groupSize;
            const size_t last = std::min(first + groupSize, differing.size());
            for (size_t k = first; k < last; k++)
                candidate[differing[k]] = original[differing[k]];
            if (shows(candidate)) {
                best = candidate;
                differing.erase(differing.begin() + static_cast<ptrdiff_t>(first),
                                differing.begin() + static_cast<ptrdiff_t>(last));
                reduced = true;
                break;
            }
        }
        if (!reduced) {
            if (groupSize <= 1)
                break;
            groups = std::min(groups * 2, differing.size());
        }
    }
    for (size_t cut = best.size() / 2; reproduced && cut > 0 && budget > 0; cut /= 2) {
        CBytes candidate(best.begin(), best.end() - static_cast<ptrdiff_t>(cut));
        if (shows(candidate))
            best = candidate;
    }
    WriteFileBytes(options.out, best);
    WriteEvent(CEvent("minimized")
                   .Add("seed", seed->name)
                   .Add("kind", options.kind)
                   .Add("reproduced", reproduced ? 1 : 0)
                   .Add("size", static_cast<uint64_t>(best.size()))
                   .Add("differing", static_cast<uint64_t>(differing.size())));
    return 0;
}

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
        const uintptr_t thread =
            _beginthreadex(nullptr, 0, TerminateOnThread, nullptr, 0, nullptr);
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
        error = std::string("drive ") + name + ": is mapped; the harness runs only in a prefix "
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
        bool showProgress = false;
        const size_t seedIndex =
            MakeCase(mutationSeeds, options.seed, options.caseNumber, mutant, showProgress);
        if (!WriteFileBytes(options.out, mutant.bytes))
            return 2;
        std::printf("%s\t%s\t%s\n", seeds[seedIndex].name.c_str(), mutant.description.c_str(),
                    showProgress ? "window" : "no-window");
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
