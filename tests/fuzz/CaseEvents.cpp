#include "fuzz/CaseEvents.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string Join(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ",") + part;
    return text;
}

}  // namespace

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
        .Add("window", report.window ? 1 : 0)
        .Add("dat", report.dat ? 1 : 0)
        .Add("peak", report.peakBytes);
    return event;
}

// Mutant `number` of a run: its seed and bytes, the same every time.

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
    return std::find(report.findings.begin(), report.findings.end(), kind) != report.findings.end();
}

// Runs `candidate` in a child harness (for kinds that end the process); true when it ended
// the same way.
