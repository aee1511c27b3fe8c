/*
 * Runs one driver's stream and shows its result, or hands the whole run to the matrix when the
 * matrix option is on. A driver the list cannot resolve still gets a result, with the NotListed
 * verdict, so every single-stream path ends in ShowStream. A usage refusal is only printed as
 * text. Any other result is also built into a JSON document, which goes to stdout under --json and
 * always goes to WriteReport, whose return is the exit code.
 */
#include "cli/Commands.h"
#include "cli/Output.h"
#include "cli/StreamMatrix.h"

namespace {

int ShowStreamText(Console& console, const StreamResult& result, int status)
{
    console.out(StreamReportText(result));
    if (result.outcome.verdict != Verdict::Ok)
        console.err(Prefix + StreamReasonLine(result) + "\n");
    return status;
}

// Writes a stream's result; answers the exit code.
int ShowStream(const Options& options, System& system, const StreamResult& result)
{
    Console& console = system.console;
    const int status = StreamExitCode(result);
    if (result.usage)
        return ShowStreamText(console, result, status);
    const Utf8 utf8 = Encoder(console);
    const nlohmann::json document = StreamDocument(result, console.bitness(), utf8);
    if (options.json)
        console.out(Dump(document));
    else
        ShowStreamText(console, result, status);
    return WriteReport(options, system, {{document, utf8(StreamReportText(result)), ""}}, status);
}

} // namespace

// One driver run for real: the one command that streams.
int RunStreamCommand(const Options& options, System& system, ListedDrivers& drivers)
{
    const std::string& wanted = *options.driver;
    const std::optional<DriverIdentity> driver = drivers.resolve(wanted);
    if (options.matrix.enabled)
        return RunStreamMatrix(options, system, driver, driver ? "" : drivers.notListed(wanted),
                               driver ? drivers.judgeContext(*driver, true) : JudgeContext{});
    StreamResult result;
    if (!driver)
        result.outcome = {Verdict::NotListed, drivers.notListed(wanted)};
    else if (options.inProcess)
        result = drivers.streamHere(*driver, [&](const StreamResult& ended) { return ShowStream(options, system, ended); });
    else
        result = drivers.streamIsolated(*driver);
    return ShowStream(options, system, result);
}
