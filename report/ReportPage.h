#pragma once
// The report page: one self-contained HTML file (inline CSS and SVG, no
// script, nothing fetched) from the JSON documents kestrova-cli writes
// (stream, doctor, check, check --all): the verdict first, the driver's
// identity, the findings, the text report, then the run's plots; two or
// more stream documents side by side with what changed marked. The same
// page whether made by a command's --html or later by `report`.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct ReportSource {
    nlohmann::json document;
    std::string text;  // the command's text report; empty when only the JSON is known
    std::string name;  // where it came from (a file name), or empty
};

struct ReportOptions {
    std::optional<std::string> host;  // the computer's name, only when asked for (--include-host)
    std::string generator = "kestrova-cli";
};

std::string ReportPage(const std::vector<ReportSource>& sources, const ReportOptions& options);

// The verdict over the documents, as the page's first line says it.
struct PageVerdict {
    enum class Level { Ok, Warning, Error } level = Level::Ok;
    size_t errors = 0;
    size_t warnings = 0;
    size_t notes = 0;
    std::string sentence;  // plain text
    std::string next;      // the one thing to do next
};

PageVerdict VerdictOf(const std::vector<ReportSource>& sources);
