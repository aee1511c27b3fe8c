#pragma once
// The list's and the check's documents and text as kestrova-cli shows them
// (docs/cli.md, docs/kestrova-cli.schema.json): built here, printed by cli/.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recording/CallJson.h"
#include "recording/CheckResult.h"
#include "recording/Outcome.h"

// Every value the driver left, by question: the answers of `calls`.
nlohmann::json AnswersJson(const std::vector<CallRecord>& calls, const Utf8& utf8);

// One driver's check (or panel cycle) as the JSON check document.
nlohmann::json CheckJson(const CheckResult& result, int bitness, const Utf8& utf8);

// The drivers this build lists: `list --json`, and its text (index, a tab, the name).
nlohmann::json DriversJson(const std::vector<DriverIdentity>& drivers, int bitness, const Utf8& utf8);
std::string DriversText(const std::vector<DriverIdentity>& drivers);

// A successful cycle's report, a line each; "" when it failed.
std::string CheckText(const CheckResult& result);
// check --all: one driver's report under a heading as it is done, its
// failure in brackets in place of the report.
std::string CheckHeading(const CheckResult& result);
// check --all: the document of every result, and the table under the reports.
nlohmann::json CheckAllJson(const std::vector<CheckResult>& results, size_t listed, int bitness, const Utf8& utf8);
std::string CheckSummary(const std::vector<CheckResult>& results, size_t listed);
