/*
 * Builds the JSON that the commands print. AnswersJson folds each answered call record into one
 * object keyed by question, gathering the repeated channel-info and sample-rate questions into
 * arrays. CheckJson wraps a check result with its report lines, every call, those answers and how
 * the run ended; every driver text goes through `utf8`. Dump serialises a document the way the
 * tool prints it.
 */
#include "cli/Json.h"

#include "recording/CallJson.h"

using nlohmann::json;

json AnswersJson(const std::vector<CallRecord>& calls, const Utf8& utf8)
{
    // Most questions fill a single key; channelInfo and rates collect one entry per call because
    // those questions repeat per channel and per rate.
    json answers = json::object();
    json channelInfo = json::array();
    json rates = json::array();
    for (const CallRecord& call : calls) {
        // A call the driver never answered leaves no answer, so it is skipped here; CheckJson's
        // calls array still lists it.
        if (!call.answered)
            continue;
        json one = CallJson(call, utf8);
        // These fields are dropped because the key already names the question and the calls array
        // keeps the rest.
        one.erase("call");
        one.erase("answered");
        one.erase("us");
        switch (call.call) {
        // For a question asked more than once, the last answered call overwrites the earlier ones
        // under its key.
        case DriverCall::Create: answers["create"] = one; break;
        // For init only acceptance and the raw result are kept: a result of 0 reads as not
        // accepted.
        case DriverCall::Init: answers["init"] = {{"accepted", call.result != 0}, {"result", call.result}}; break;
        case DriverCall::GetDriverName: answers["name"] = one; break;
        case DriverCall::GetDriverVersion: answers["version"] = call.result; break;
        case DriverCall::GetErrorMessage: answers["errorMessage"] = one; break;
        case DriverCall::GetChannels: answers["channels"] = one; break;
        case DriverCall::GetChannelInfo: channelInfo.push_back(one); break;
        case DriverCall::GetBufferSize: answers["bufferSizes"] = one; break;
        case DriverCall::CanSampleRate:
            // A rate counts as accepted only when canSampleRate answered ASE_OK.
            one["accepted"] = call.result == ASE_OK;
            rates.push_back(one);
            break;
        case DriverCall::GetSampleRate: answers["sampleRate"] = one; break;
        case DriverCall::GetLatencies: answers["latencies"] = one; break;
        case DriverCall::OutputReady:
            one["supported"] = call.result == ASE_OK;
            answers["outputReady"] = one;
            break;
        case DriverCall::ControlPanel: answers["controlPanel"] = one; break;
        default: break;  // Release, and what only a stream asks
        }
    }
    // These keys appear only when at least one such call was answered.
    if (!channelInfo.empty())
        answers["channelInfo"] = std::move(channelInfo);
    if (!rates.empty())
        answers["rates"] = std::move(rates);
    return answers;
}


std::string Dump(const json& document)
{
    // Indents by two spaces, leaves non-ASCII characters unescaped and replaces invalid UTF-8
    // rather than throwing.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

namespace {

const char* EndingName(Ending::Kind kind)
{
    switch (kind) {
    case Ending::Kind::Returned: return "returned";
    case Ending::Kind::Exception: return "exception";
    case Ending::Kind::Exited: return "exited";
    case Ending::Kind::ThreadEnded: return "thread-ended";
    case Ending::Kind::Hung: return "hung";
    case Ending::Kind::NotStarted: return "not-started";
    case Ending::Kind::Stalled: return "stalled";
    case Ending::Kind::Lost: return "lost";
    }
    // Reached only for a value outside the named kinds.
    return "?";
}

} // namespace

json CheckJson(const CheckResult& result, int bitness, const Utf8& utf8)
{
    json report = json::array();
    for (const std::string& line : result.report)
        report.push_back(utf8(line));
    json calls = json::array();
    for (const CallRecord& call : result.calls)
        calls.push_back(CallJson(call, utf8));
    json ending = {{"kind", EndingName(result.ending.kind)}};
    // Hung and Stalled endings carry the timeout that expired instead of a code, and Returned
    // carries neither: an exit with code 3 gives {"kind":"exited","code":3}.
    const bool timed = result.ending.kind == Ending::Kind::Hung || result.ending.kind == Ending::Kind::Stalled;
    if (result.ending.kind != Ending::Kind::Returned && !timed)
        ending["code"] = result.ending.code;
    if (timed)
        ending["timeoutSeconds"] = result.ending.timeoutSeconds;
    json document = {
        {"schema", 1},
        {"bitness", bitness},
        {"cycle", CycleName(result.cycle)},
        {"isolated", result.isolated},
        {"query", utf8(result.query)},
        {"driver", result.driver ? DriverJson(*result.driver, utf8) : json(nullptr)},
        {"result", VerdictName(result.outcome.verdict)},
        {"reason", utf8(ReasonLine(result))},
        {"exitCode", ExitCodeOf(result.outcome.verdict)},
        {"report", report},
        {"calls", calls},
        {"answers", AnswersJson(result.calls, utf8)},
        {"ending", ending},
    };
    return document;
}
