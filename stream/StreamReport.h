#pragma once
// A stream run's report: a few lines a user reads in ten seconds, then the
// findings as the doctor writes them; and the JSON sections of
// `kestrova-cli stream --json` (docs/kestrova-cli.schema.json), to which
// the command adds its own members.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stream/StreamFindings.h"
#include "stream/StreamSummary.h"

std::string StreamText(const StreamSummary& summary, const std::vector<Finding>& findings);

// "settings", "callbacks", "period", "clock", "position", "latencies", "findings".
nlohmann::json StreamSections(const StreamSummary& summary, const std::vector<Finding>& findings);
// The "series" member: the run over time, for plots (stream/Series.h).
nlohmann::json SeriesJson(const RunSeries& series);
