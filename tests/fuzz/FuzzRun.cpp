/*
 * Runs the fuzz mode. The unchanged seeds and three identity variants of each run first, then one
 * mutant per case number until the count or time limit; each goes through CRoad and is counted in
 * CStatistics. MakeCase derives a case's seed, road options and mutant from the run seed and the
 * case number alone, which lets dump mode rebuild any case. Cases with findings are saved as .7z
 * files and logged. Progress events every two seconds and a final summary carry the statistics,
 * and the summary adds memory, thread and handle counts from before and after.
 */
#include "fuzz/FuzzRun.h"

#include <exception>
#include <map>
#include <string>

#include "fuzz/CaseEvents.h"
#include "fuzz/CrashGuard.h"
#include "fuzz/EventLog.h"
#include "fuzz/ProcessCensus.h"
#include "fuzz/ProcessHooks.h"
#include "fuzz/Random.h"

namespace {

// Holds counts and extremes over the mutated cases only; baseline and identity runs are not added.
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
        // Only seeds expected to install, and whose header the image parsed, are varied.
        if (!seeds[s].HasTag("expect-success") || !seed.image.headerKnown)
            continue;
        // The stub is 4096 bytes ('M', 'Z', then zeros), with the seed appended after it.
        CBytes stub(4096, 0);
        stub[0] = 'M';
        stub[1] = 'Z';
        stub.insert(stub.end(), seed.bytes.begin(), seed.bytes.end());
        const std::pair<const char*, CBytes> variants[] = {
            {"header stored plain",
             ReplaceHeader(seed.bytes, seed.image, seed.image.header, false)},
            {"header encoded", ReplaceHeader(seed.bytes, seed.image, seed.image.header, true)},
            {"stub in front", stub},
        };
        for (const auto& variant : variants) {
            NCrashGuard::SetCase(-1, seeds[s].name.c_str());
            CRoadReport report = road.Run(variant.second, seeds[s].manifest, base);
            // Any variant that does not install cleanly is logged as a "baseline" event with case
            // -1 and the harness-identity finding; nothing is counted and the run does not stop.
            if (report.outcome != "success" || !report.findings.empty()) {
                report.findings.push_back("harness-identity");
                report.detail += std::string("the seed with its ") + variant.first + " ended in " +
                                 report.outcome + ";";
                WriteEvent(CaseEvent("baseline", -1, seeds[s], variant.first, report));
            }
        }
    }
}

}  // namespace

size_t MakeCase(const std::vector<CMutationSeed>& mutationSeeds, uint64_t runSeed, uint64_t number,
                CMutant& mutant, CRoadOptions& options)
{
    CRandom random = CRandom::ForCase(runSeed, number);
    // The draw order is fixed (seed index, window, dat sibling, then the mutation), so reordering
    // the draws changes the case that every run seed and number stand for.
    const size_t seedIndex = static_cast<size_t>(random.Below(mutationSeeds.size()));
    options.showProgress = random.Chance(1, 4);
    options.datSibling = random.Chance(1, 16);
    mutant = Mutate(mutationSeeds, seedIndex, random);
    return seedIndex;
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
    const uint64_t committedAtStart = CommittedPrivateBytes();
    const int threadsAtStart = SystemThreadCount();
    const int handlesAtStart = OpenHandleCount();
    // The loop uses the unsigned difference from the start, so start 100 with 50 cases runs
    // numbers 100 to 149.
    for (uint64_t number = options.start; number - options.start < options.cases; number++) {
        LARGE_INTEGER now;
        ::QueryPerformanceCounter(&now);
        const double elapsed = static_cast<double>(now.QuadPart - begin.QuadPart) /
                               frequency.QuadPart;
        // The time limit, when set, is checked only before each case, so a long case can run past
        // it.
        if (options.seconds > 0 && elapsed >= options.seconds)
            break;
        // True when more than two seconds have passed since the last progress event.
        if (static_cast<double>(now.QuadPart - lastProgress.QuadPart) / frequency.QuadPart > 2) {
            lastProgress = now;
            // Everything so far, so that a run that crashes later still counts these cases.
            WriteEvent(StatisticsEvent("progress", statistics, elapsed, options.start)
                           .Add("case", number));
        }
        CMutant mutant;
        CRoadOptions caseOptions = base;
        // This label covers the moment before the seed is known, so a crash in MakeCase still
        // names its case.
        NCrashGuard::SetCase(static_cast<int64_t>(number), "(making the mutant)");
        size_t seedIndex = 0;
        try {
            seedIndex = MakeCase(mutationSeeds, options.seed, number, mutant, caseOptions);
        } catch (const std::exception& error) {
            // The harness's own fault, not the program's: reported, and the case skipped.
            statistics.findings["harness"]++;
            // The harness finding is counted, but no file is saved because no mutant was made.
            WriteEvent(CEvent("finding")
                           .Add("case", number)
                           .Add("seed", "")
                           .Add("findings", "harness")
                           .Add("detail",
                                std::string("the mutation engine failed: ") + error.what() + ";"));
            continue;
        }
        const CSeed& seed = seeds[seedIndex];
        NCrashGuard::SetCase(static_cast<int64_t>(number), seed.name.c_str());
        // A deliberate null write for --crash-at, so that a crash of a chosen case number can be
        // produced on demand.
        if (number == options.crashAt)
            *static_cast<volatile int*>(nullptr) = 0;
        const CRoadReport report = road.Run(mutant.bytes, seed.manifest, caseOptions);

        statistics.cases++;
        statistics.outcomes[report.outcome]++;
        for (const std::string& finding : report.findings)
            statistics.findings[finding]++;
        // The key is the first word of the mutation description plus, when there are no findings,
        // the outcome up to any ':'; for example, "flip 3 bytes" ending in "failure: bad data"
        // counts under "flip -> failure".
        const std::string step = mutant.description.substr(0, mutant.description.find(' '));
        statistics.steps[step + " -> " +
                         (!report.findings.empty()
                              ? "finding"
                              : report.outcome.substr(0, report.outcome.find(':')))]++;
        // Ties keep the earlier case.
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
            WriteEvent(
                CaseEvent("case", static_cast<int64_t>(number), seed, mutant.description, report));
        if (!report.findings.empty()) {
            // The mutant is saved under its case number so it can be replayed with mode one.
            WriteFileBytes(findings + L"case-" + std::to_wstring(number) + L".7z", mutant.bytes);
            WriteEvent(CaseEvent("finding", static_cast<int64_t>(number), seed, mutant.description,
                                 report));
        }
    }
    LARGE_INTEGER end;
    ::QueryPerformanceCounter(&end);
    const double seconds = static_cast<double>(end.QuadPart - begin.QuadPart) / frequency.QuadPart;
    // Memory in use, committed private bytes, threads and handles are read before the loop and
    // again here, so growth over the run shows as a difference.
    WriteEvent(StatisticsEvent("summary", statistics, seconds, options.start)
                   .Add("memory_drift", NProcessHooks::MemoryInUse() - memoryAtStart)
                   .Add("committed_start", committedAtStart)
                   .Add("committed_end", CommittedPrivateBytes())
                   .Add("threads_start", threadsAtStart)
                   .Add("threads_end", SystemThreadCount())
                   .Add("handles_start", handlesAtStart)
                   .Add("handles_end", OpenHandleCount()));
    return 0;
}
