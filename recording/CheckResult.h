#pragma once
// One driver's check (or panel cycle) as kestrova-cli reports it: the calls,
// the report, the verdict and its reason.

#include <optional>
#include <string>
#include <vector>

#include "recording/CallRecord.h"
#include "recording/CycleRun.h"
#include "recording/Outcome.h"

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

// Judges a cycle that ran (isolated or not, as `context` says).
CheckResult Judged(Cycle cycle, const DriverIdentity& driver, std::vector<CallRecord> calls,
                   const std::optional<CycleRun>& run, const Ending& ending, const JudgeContext& context);

// "<name>: <reason>", the text after "kestrova-cli: " on stderr; "" when ok.
std::string ReasonLine(const CheckResult& result);
