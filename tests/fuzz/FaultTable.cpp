/*
 * Runs each seed tagged "method" once without faults and, if that succeeds with no findings, again
 * under each injected fault. Every run is judged by its result, its exit code and the error box
 * the user saw. The random points come from a CRandom seeded by the run seed and the seed's index,
 * so a given run seed yields the same table each time. Each case writes one "fault" event. The
 * returned count is the failed cases plus the seeds whose plain run failed.
 */
#include "fuzz/FaultTable.h"

#include "fuzz/CrashGuard.h"
#include "fuzz/EventLog.h"
#include "fuzz/Random.h"
#include "launcher/Messages.h"
#include "platform/ResourceText.h"
#include "resources/ResourceIds.h"

namespace {

std::wstring Text(const std::wstring& box)
{
    // Only what follows the first '|' counts: L"A|B" gives L"B", and a string with no bar is used
    // whole.
    const size_t bar = box.find(L'|');
    return bar == std::wstring::npos ? box : box.substr(bar + 1);
}

// The error box the user saw (the Cancel question aside); empty when none.
std::wstring ErrorShown(const CRoadReport& report)
{
    std::wstring shown;
    // The last box that is not the Cancel question wins, so an error shown after that question is
    // the one returned.
    for (const std::wstring& box : report.boxes) {
        if (Text(box).find(L"abort the installation") == std::wstring::npos)
            shown = Text(box);
    }
    return shown;
}

bool IsSystemText(const std::wstring& shown, DWORD error)
{
    // The shown text may be the system's description of the Win32 code or of its HRESULT form; for
    // ERROR_DISK_FULL (112) the HRESULT form is 0x80070070.
    return shown == DescribeSystemError(error).Ptr() ||
           shown == DescribeSystemError(static_cast<DWORD>(HRESULT_FROM_WIN32(error))).Ptr();
}

struct CFaultCase {
    const char* kind;
    CRoadOptions options;
    // This is the position written to the event; it stays 0 for the lock case.
    uint64_t at = 0;
};

}  // namespace

int RunFaultTable(CRoad& road, const std::vector<CSeed>& seeds,
                  const std::vector<CMutationSeed>& mutationSeeds, uint64_t runSeed,
                  const CRoadOptions& base)
{
    int failures = 0;
    int lockCases = 0;
    int64_t number = 0;
    for (size_t s = 0; s < seeds.size(); s++) {
        const CSeed& seed = seeds[s];
        if (!seed.HasTag("method"))
            continue;
        const CBytes& archive = mutationSeeds[s].bytes;
        NCrashGuard::SetCase(-1, seed.name.c_str());
        const CRoadReport plain = road.Run(archive, seed.manifest, base);
        // A seed that fails without faults would make every fault case fail for the wrong reason,
        // so it counts once and is skipped.
        if (plain.result != S_OK || !plain.findings.empty()) {
            WriteEvent(CEvent("fault")
                           .Add("kind", "baseline")
                           .Add("seed", seed.name)
                           .Add("ok", 0)
                           .Add("outcome", plain.outcome)
                           .Add("detail", plain.detail));
            failures++;
            continue;
        }
        // The run seed is mixed with a fixed constant here, and the same seed index then always
        // draws the same points.
        CRandom random = CRandom::ForCase(runSeed ^ 0xFA17, s);
        const uint64_t output = plain.outputBytes;
        const CArchiveImage& image = mutationSeeds[s].image;

        std::vector<CFaultCase> cases;
        // One fault comes at the very start and one at a random output byte; when the plain run
        // wrote nothing, both fall at 0.
        for (uint64_t at : {uint64_t{0}, output == 0 ? 0 : random.Below(output)}) {
            CFaultCase one{"disk-full", base};
            one.options.diskFull = true;
            one.options.diskFullAfter = at;
            one.at = at;
            cases.push_back(one);
        }
        const uint64_t dataStart = image.DataStart();
        const uint64_t nextPosition = image.nextHeaderInFile ? image.nextPosition : archive.size();
        // There are three read points: 12 bytes into the archive image, a random byte between the
        // data start and the next header (a range of one when that span is empty), and a random
        // byte of the next header, or the archive's last byte when that header is not in the file.
        const uint64_t readPoints[] = {
            image.start + 12,
            dataStart + random.Below(nextPosition > dataStart ? nextPosition - dataStart : 1),
            image.nextHeaderInFile ? nextPosition + random.Below(image.nextSize)
                                   : archive.size() - 1};
        for (uint64_t at : readPoints) {
            CFaultCase one{"read-error", base};
            one.options.readError = true;
            one.options.readErrorAt = at;
            one.at = at;
            cases.push_back(one);
        }
        for (int i = 0; i < 2; i++) {
            CFaultCase one{"cancel", base};
            one.options.cancel = true;
            one.options.showProgress = true;
            one.options.cancelAfter = output == 0 ? 0 : random.Below(output);
            one.at = one.options.cancelAfter;
            cases.push_back(one);
        }
        // lockCases spans all seeds, so only the first four seeds that pass their plain run get
        // the lock case.
        if (lockCases < 4) {
            lockCases++;
            CFaultCase one{"lock-during-cleanup", base};
            one.options.lockDuringCleanup = true;
            cases.push_back(one);
        }

        for (const CFaultCase& one : cases) {
            NCrashGuard::SetCase(number++, seed.name.c_str());
            const CRoadReport report = road.Run(archive, seed.manifest, one.options);
            const std::wstring shown = ErrorShown(report);
            const std::string kind = one.kind;
            std::string expected;
            // Any finding fails the case, whatever its kind.
            bool ok = report.findings.empty();
            if (kind == "disk-full") {
                expected = "exit 1, the system's disk-full text";
                ok = ok && report.exitCode == 1 && IsSystemText(shown, ERROR_DISK_FULL);
            } else if (kind == "read-error") {
                // A decoder stops reading at a failed read and meets the stream's end too
                // early, which it reports as damaged data.
                expected = "exit 1, \"Can not open the file as archive\", the system's "
                           "read-fault text, or the data-error text";
                ok = ok && report.faultFired && report.exitCode == 1 &&
                     (shown == L"Can not open the file as archive" ||
                      IsSystemText(shown, ERROR_READ_FAULT) ||
                      shown == LoadResourceText(IDS_EXTRACTION_DATA_ERROR).Ptr());
            } else if (kind == "cancel") {
                expected = "exit 1 with no message (or success when Cancel came after the "
                           "last check)";
                // A Cancel that arrives after the last check lets the install finish, so S_OK also
                // passes.
                ok = ok && report.faultFired &&
                     ((report.exitCode == 1 && report.result == E_ABORT && shown.empty()) ||
                      report.result == S_OK);
            } else {
                // Only the lock-during-cleanup case reaches here.
                expected = "success, and the folder gone once the file is let go";
                ok = ok && report.faultFired && report.result == S_OK;
            }
            if (!ok)
                failures++;
            std::string findings;
            for (const std::string& finding : report.findings)
                findings += (findings.empty() ? "" : ",") + finding;
            wchar_t result[16];
            swprintf(result, 16, L"0x%08lX", static_cast<unsigned long>(report.result));
            WriteEvent(CEvent("fault")
                           .Add("kind", kind)
                           .Add("seed", seed.name)
                           .Add("at", one.at)
                           .Add("ok", ok ? 1 : 0)
                           .Add("fired", report.faultFired ? 1 : 0)
                           .Add("result", std::wstring(result))
                           .Add("exit", report.exitCode)
                           .Add("shown", shown)
                           .Add("expected", expected)
                           .Add("findings", findings)
                           .Add("detail", report.detail)
                           .Add("ms", report.ms));
        }
    }
    return failures;
}
