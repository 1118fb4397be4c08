/*
 * Shrinks a finding back toward its seed while it still shows the same kind of result. Each
 * candidate is tried either on the road in this process or, for crashes and hangs, in a child copy
 * of the harness run in "one" mode, and every try uses up one unit of a budget. Three passes
 * follow: drop any stub before the archive, restore groups of differing bytes to the seed's values
 * with shrinking groups, then cut bytes off the end. The result goes to options.out and is
 * reported in a "minimized" event.
 */
#include "fuzz/Minimize.h"

#include <windows.h>

#include <algorithm>

#include "fuzz/ArchiveImage.h"
#include "fuzz/CaseEvents.h"
#include "fuzz/CrashGuard.h"
#include "fuzz/EventLog.h"

namespace {

// The child's exit code decides: 3 counts for a crash and 4 for a hang. A child still running
// after five minutes reports STILL_ACTIVE, which matches neither, so the candidate counts as not
// showing.
bool ChildShows(const COptions& options, const CBytes& candidate, const std::string& kind)
{
    const std::wstring file = options.work + L"harness\\minimize-try.7z";
    WriteFileBytes(file, candidate);
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The harness's paths are drive letters and plain names, so they need no quotes (and a
    // quoted folder would end in the backslash-quote that escapes the quote).
    std::wstring command = L"\"" + std::wstring(self) + L"\" one --seeds " + options.seeds +
                           L" --work " + options.work + L"try\\ --seed-name " +
                           Wide(options.seedName.c_str()) + L" --file " + file +
                           (options.window ? L" --window" : L"") + (options.dat ? L" --dat" : L"");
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

}  // namespace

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
    // Child runs cost a process each, so they get 40 tries against 400 in this process.
    int budget = inChild ? 40 : 400;
    CRoadOptions base;
    base.memoryBound = options.bound;
    base.showProgress = options.window;
    base.datSibling = options.dat;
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
    // Bytes past the shorter of the two are never restored; only the truncation pass can remove
    // them.
    for (size_t i = 0; i < std::min(best.size(), original.size()); i++) {
        if (best[i] != original[i])
            differing.push_back(i);
    }
    // A finding that does not reproduce skips every pass and is written unchanged, reported with
    // reproduced 0.
    if (!reproduced)
        differing.clear();
    size_t groups = 2;
    // For example, 10 differing offsets with 2 groups try halves of 5. If neither half can be
    // restored, 4 groups try sizes of 3, and so on until groups of 1 fail. A success removes the
    // restored offsets and retries with the same group count.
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
            // Capped at the number of offsets left, so the group size never drops below 1.
            groups = std::min(groups * 2, differing.size());
        }
    }
    // For 1000 bytes this tries removing 500, then 250 from whatever is best by then, and so on
    // down to 1.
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
