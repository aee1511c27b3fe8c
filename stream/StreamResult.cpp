/*
 * Judges how a stream run ended into a StreamResult, then renders that result as an exit code, a
 * reason line, text and a JSON document. JudgeStream picks the outcome from the Ending and the
 * child's answer, keeps or drops the measured summary and loop, and gathers their findings. The
 * other functions only read the result. StreamDocument embeds the exit code and reason line, so
 * the document and the process report the same outcome.
 */
#include "stream/StreamResult.h"

#include <algorithm>

#include "stream/LoopReport.h"
#include "stream/StreamFindings.h"
#include "stream/StreamReport.h"

namespace {

// Where a run was when it failed outside the driver's calls.
std::string Outside(const std::string& phase)
{
    // "running" gives "while running", "stopped" gives "after stop", an empty phase gives "outside
    // any driver call", and any other phase, e.g. "starting", gives "while starting".
    if (phase == "running")
        return "while running";
    if (phase == "stopped")
        return "after stop";
    if (phase.empty())
        return "outside any driver call";
    return "while " + phase;
}

const CallRecord* OpenCall(const std::vector<CallRecord>& calls)
{
    // The call the run was inside when it ended is the last one, if it never answered; otherwise
    // nullptr.
    return !calls.empty() && !calls.back().answered ? &calls.back() : nullptr;
}

}  // namespace

StreamResult JudgeStream(const DriverIdentity& driver, std::vector<CallRecord> calls,
                         const std::optional<StreamAnswer>& answer, const std::string& phase, const Ending& ending,
                         JudgeContext context)
{
    StreamResult result;
    result.driver = driver;
    result.isolated = context.isolated;
    result.ending = ending;
    if (answer) {
        result.summary = answer->summary;
        result.loop = answer->loop;
    }
    // A run that did not return is judged from its calls, with the phase telling where it stopped.
    // If it hung inside an unanswered Stop call, the summary records that the stop hung.
    if (ending.kind != Ending::Kind::Returned) {
        context.outsideCalls = Outside(phase);
        result.outcome = Judge(Cycle::Check, driver, calls, std::nullopt, ending, context);
        const CallRecord* open = OpenCall(calls);
        if (result.summary && ending.kind == Ending::Kind::Hung && open && open->call == DriverCall::Stop)
            result.summary->stopHung = true;
        // What was measured before our own failure is not the driver's.
        if (result.outcome.verdict == Verdict::NotChecked) {
            result.summary.reset();
            result.loop.reset();
        }
    } else if (!answer) {
        // The run returned without an answer, and the branches after this one need an answer.
        result.outcome = {Verdict::ProbeRefused, "the run did not complete"};
    } else if (answer->status == StreamAnswer::Status::Ran) {
        result.outcome = {Verdict::Ok, ""};
    } else if (answer->status == StreamAnswer::Status::Usage) {
        result.usage = answer->refusal;
        result.outcome = {Verdict::ProbeRefused, ""};
    } else if (!answer->reason.empty()) {
        result.outcome = {Verdict::ProbeRefused, answer->reason};
    } else {
        // create or init refused: the calls tell which and why.
        result.outcome = Judge(Cycle::Check, driver, calls, CycleRun{false, {}}, ending, context);
    }
    // Summary findings come first and the loop's are appended after them, so the report lists them
    // in that order.
    if (result.summary)
        result.findings = StreamFindings(*result.summary);
    if (result.loop)
        for (Finding& finding : LoopFindings(*result.loop))
            result.findings.push_back(std::move(finding));
    // The calls are moved only now because the Judge and OpenCall calls above still read them.
    result.calls = std::move(calls);
    return result;
}

int StreamExitCode(const StreamResult& result)
{
    // A usage refusal gives 2 before the verdict is checked. A verdict other than Ok maps through
    // ExitCodeOf; an Ok run gives 9 if any finding is an Error, otherwise 0.
    if (result.usage)
        return 2;
    if (result.outcome.verdict != Verdict::Ok)
        return ExitCodeOf(result.outcome.verdict);
    const bool error = std::any_of(result.findings.begin(), result.findings.end(),
                                   [](const Finding& finding) { return finding.severity == Severity::Error; });
    return error ? 9 : 0;
}

std::string StreamReasonLine(const StreamResult& result)
{
    if (result.outcome.verdict == Verdict::Ok)
        return "";
    return result.driver ? result.driver->name + ": " + result.outcome.reason : result.outcome.reason;
}

std::string StreamReportText(const StreamResult& result)
{
    return (result.loop ? LoopText(*result.loop) : "") +
           (result.summary ? StreamText(*result.summary, result.findings) : "");
}

nlohmann::json StreamDocument(const StreamResult& result, int bitness, const Utf8& utf8)
{
    nlohmann::json calls = nlohmann::json::array();
    for (const CallRecord& call : result.calls)
        calls.push_back(CallJson(call, utf8));
    // The members before the sections are always present. When there is no summary, each section
    // is set to null and findings to an empty array, so the document has the same members either
    // way.
    nlohmann::json document = {
        {"schema", 1},
        {"bitness", bitness},
        {"command", "stream"},
        {"isolated", result.isolated},
        {"driver", result.driver ? DriverJson(*result.driver, utf8) : nlohmann::json(nullptr)},
        {"result", VerdictName(result.outcome.verdict)},
        {"reason", utf8(StreamReasonLine(result))},
        {"exitCode", StreamExitCode(result)},
        {"calls", calls},
    };
    if (result.summary) {
        const nlohmann::json sections = StreamSections(*result.summary, result.findings);
        // update overwrites members with the same name and adds the rest: the section names plus
        // "findings".
        document.update(sections);
        document["series"] = SeriesJson(result.summary->series);
    } else {
        for (const char* section : {"settings", "callbacks", "period", "clock", "position", "latencies", "series"})
            document[section] = nullptr;
        document["findings"] = nlohmann::json::array();
    }
    document["loopback"] = result.loop ? LoopJson(*result.loop) : nlohmann::json(nullptr);
    return document;
}
