#pragma once
// The JSON that kestrova-cli writes (docs/cli.md, docs/kestrova-cli.schema.json).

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

// The JSON dumped as kestrova-cli prints it: two-space indents, a final
// newline, any stray invalid UTF-8 replaced rather than thrown on.
std::string Dump(const nlohmann::json& json);
