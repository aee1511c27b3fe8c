#pragma once
// kestrova-cli's command line: the command, its options and its driver.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stream/MatrixPlan.h"
#include "text/Decimal.h"
#include "isolation/Child.h"
#include "recording/CycleRun.h"
#include "stream/StreamRequest.h"

enum class Command { Help, Version, List, Check, Panel, Doctor, Stream, Report, Child };

struct Options {
    Command command = Command::Help;
    bool json = false;
    bool inProcess = false;
    bool all = false;                   // check --all
    std::optional<std::string> driver;  // an index or a listed name
    bool byName = false;                // --name: never read as an index
    double timeoutSeconds = 20;
    StreamRequest stream;       // stream, and doctor --stream's seconds
    bool doctorStream = false;  // doctor --stream
    std::optional<std::string> html;  // --html FILE: the report page besides the usual output
    bool includeHost = false;         // --include-host: the computer's name on the page
    std::vector<std::string> documents;  // report: the JSON files to render
    MatrixRequest matrix;       // stream --matrix
    // The child run a parent asked for: the pipe to report through and the job.
    ChildRequest child;
};

struct ParsedArguments {
    std::optional<Options> options;  // nullopt: a usage error
    std::string error;               // what was wrong
};

// `args` without the program's own name.
ParsedArguments ParseArguments(const std::vector<std::string>& args);

std::string UsageText();
std::string HelpText();

