#pragma once
// What became of a stream run, judged as a check is (the verdicts, reasons
// and exit codes of `check`) with the run's figures and findings beside:
// the text and the JSON document of `kestrova-cli stream`.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recording/CallJson.h"
#include "recording/CallRecord.h"
#include "recording/Finding.h"
#include "recording/Outcome.h"
#include "stream/StreamRun.h"

struct StreamResult {
    std::optional<DriverIdentity> driver;  // nullopt: not listed
    bool isolated = true;
    // Ok when the run completed. A usage error's reason is the console's
    // wording of `usage`, empty until it is worded.
    Outcome outcome;
    std::optional<RequestRefusal> usage;  // the request did not fit the driver: a usage error
    std::vector<CallRecord> calls;
    Ending ending;
    std::optional<StreamSummary> summary;  // as far as the run got
    std::optional<LoopFigures> loop;       // --loopback
    std::vector<Finding> findings;
};

// `answer`: the child's last (or the run's own, in-process); `phase`: the
// last it named, which places a failure outside the driver's calls.
StreamResult JudgeStream(const DriverIdentity& driver, std::vector<CallRecord> calls,
                         const std::optional<StreamAnswer>& answer, const std::string& phase, const Ending& ending,
                         JudgeContext context);

// check's codes; 2 for a request that does not fit; 9 when the run
// completed and an error was found.
int StreamExitCode(const StreamResult& result);

// "<name>: <reason>" for stderr; "" when the run completed.
std::string StreamReasonLine(const StreamResult& result);

// The summary a user reads in ten seconds, then the findings.
std::string StreamReportText(const StreamResult& result);

nlohmann::json StreamDocument(const StreamResult& result, int bitness, const Utf8& utf8);
