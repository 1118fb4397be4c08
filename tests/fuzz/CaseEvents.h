// The events that describe one case, and the look-ups the modes share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/EventLog.h"
#include "fuzz/Road.h"
#include "fuzz/SeedSet.h"

// "0x" and eight hexadecimal digits.
std::string ResultText(HRESULT result);

// An event of `kind` with everything the report of a case holds.
CEvent CaseEvent(const char* kind, int64_t number, const CSeed& seed, const std::string& mutation,
                 const CRoadReport& report);

// The seed called `name` (its index in `index`), or null.
const CSeed* FindSeed(const std::vector<CSeed>& seeds, const std::string& name, size_t& index);

// The report has a finding of `kind`.
bool HasKind(const CRoadReport& report, const std::string& kind);
