#pragma once
// What every command shares of its output: the mark of our own lines on
// stderr, JSON as printed, driver text as UTF-8, and --html's page. The
// documents and texts themselves come from the layers whose results they
// show; cli/ only prints them.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/Arguments.h"
#include "cli/System.h"
#include "recording/CallJson.h"

constexpr const char* Prefix = "kestrova-cli: ";

// As kestrova-cli prints JSON: two-space indents, a final newline, any stray
// invalid UTF-8 replaced rather than thrown on.
std::string Dump(const nlohmann::json& json);

// The console's ANSI text as UTF-8.
Utf8 Encoder(Console& console);

// --html: the page beside the command's usual output; answers `status`, or
// 10 when the page could not be written (a failure of the system's, never
// the driver's).
int WriteReport(const Options& options, System& system, const std::vector<ReportSource>& sources, int status);
