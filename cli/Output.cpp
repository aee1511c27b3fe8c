/*
 * Shares the printed form of JSON, the conversion of console text to UTF-8, and the writing of the
 * --html page, which keeps the command's status unless the write fails.
 */
#include "cli/Output.h"

std::string Dump(const nlohmann::json& json)
{
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Utf8 Encoder(Console& console)
{
    // The lambda holds the console by reference, so the Utf8 must not outlive it.
    return [&console](std::string_view text) { return console.toUtf8(text); };
}

int WriteReport(const Options& options, System& system, const std::vector<ReportSource>& sources, int status)
{
    // Without --html, the command's status passes through unchanged.
    if (!options.html)
        return status;
    ReportOptions report;
    if (options.includeHost)
        report.host = system.console.computerName();
    report.generator = "kestrova-cli 1.00 (" + std::to_string(system.console.bitness()) + "-bit)";
    if (system.console.writeFile(*options.html, system.reportPage(sources, report)))
        return status;
    system.console.err(std::string(Prefix) + "could not write the report page " + *options.html + "\n");
    // A failed write replaces whatever status the command had with 10.
    return 10;
}
