/*
 * Turns each document file named in the options into a report source and passes them all to
 * WriteReport with status 0. The first file that cannot be read, or that is not a JSON object,
 * ends the command with exit code 2.
 */
#include "cli/Commands.h"
#include "cli/Output.h"

int RunReport(const Options& options, System& system)
{
    std::vector<ReportSource> sources;
    for (const std::string& path : options.documents) {
        const std::optional<std::string> text = system.console.readFile(path);
        if (!text) {
            system.console.err(std::string(Prefix) + "could not read " + path + "\n");
            return 2;
        }
        // Parsed as the pipe's lines are: one parser in the program.
        nlohmann::json document = nlohmann::json::parse(std::string_view(*text), nullptr, false);
        if (document.is_discarded() || !document.is_object()) {
            system.console.err(std::string(Prefix) + path + " is not a JSON document of kestrova-cli's\n");
            return 2;
        }
        // The source's name is the text after the last slash or backslash, so "runs\a.json" gives
        // "a.json".
        const size_t slash = path.find_last_of("\\/");
        sources.push_back({std::move(document), "", slash == std::string::npos ? path : path.substr(slash + 1)});
    }
    return WriteReport(options, system, sources, 0);
}
