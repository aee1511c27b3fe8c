#pragma once
// One driver's check (or panel cycle) as kestrova-cli reports it, in text
// and as the JSON check document.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/CallRecord.h"
#include "cli/CycleRun.h"
#include "cli/Outcome.h"
#include "cli/Platform.h"

struct CheckResult {
    std::optional<DriverIdentity> driver;  // nullopt: not listed
    std::string query;                     // what the user asked for
    Cycle cycle = Cycle::Check;
    bool isolated = true;
    Outcome outcome;
    std::vector<std::string> report;
    std::vector<CallRecord> calls;
    Ending ending;
};

// Judges a cycle that ran; a driver that could not be created is looked up
// in the registry and on disk for the likeliest reason.
CheckResult Judged(Platform& platform, Cycle cycle, const DriverIdentity& driver,
                   std::vector<CallRecord> calls, const std::optional<CycleRun>& run,
                   const Ending& ending, bool isolated);

// "<name>: <reason>", the text after "kestrova-cli: " on stderr; "" when ok.
std::string ReasonLine(const CheckResult& result);

nlohmann::json CheckJson(const CheckResult& result, Platform& platform);
