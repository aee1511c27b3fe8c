/*
 * Builds the documents and the plain text for listing drivers and checking them. CheckJson
 * assembles one check document from a CheckResult, taking each call from CallJson and a summary
 * per question from AnswersJson. CheckAllJson and DriversJson wrap many such pieces under the same
 * schema and bitness header. The text functions render the same results for a terminal: the report
 * lines, a heading per driver and an aligned summary table.
 */
#include "recording/CheckJson.h"

#include <algorithm>

using nlohmann::json;

// A later answer to the same question overwrites an earlier one. Channel-info and rate queries are
// the exception: they collect into arrays in call order. Unanswered calls are skipped.
json AnswersJson(const std::vector<CallRecord>& calls, const Utf8& utf8)
{
    json answers = json::object();
    json channelInfo = json::array();
    json rates = json::array();
    for (const CallRecord& call : calls) {
        if (!call.answered)
            continue;
        json one = CallJson(call, utf8);
        // Name, answered flag and time are dropped: the key the entry goes under already names the
        // call, and only answered calls reach this point.
        one.erase("call");
        one.erase("answered");
        one.erase("us");
        switch (call.call) {
        case DriverCall::Create: answers["create"] = one; break;
        // init answers a bool, so any nonzero result counts as accepted.
        case DriverCall::Init: answers["init"] = {{"accepted", call.result != 0}, {"result", call.result}}; break;
        case DriverCall::GetDriverName: answers["name"] = one; break;
        case DriverCall::GetDriverVersion: answers["version"] = call.result; break;
        case DriverCall::GetErrorMessage: answers["errorMessage"] = one; break;
        case DriverCall::GetChannels: answers["channels"] = one; break;
        case DriverCall::GetChannelInfo: channelInfo.push_back(one); break;
        case DriverCall::GetBufferSize: answers["bufferSizes"] = one; break;
        case DriverCall::CanSampleRate:
            // Each canSampleRate entry gains "accepted", which is true exactly when the result is
            // ASE_OK.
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
    // These arrays appear only when at least one such call was answered.
    if (!channelInfo.empty())
        answers["channelInfo"] = std::move(channelInfo);
    if (!rates.empty())
        answers["rates"] = std::move(rates);
    return answers;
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
    // A Returned ending carries no code. Hung and Stalled carry their timeout in place of a code,
    // and every other kind carries its code.
    json ending = {{"kind", EndingName(result.ending.kind)}};
    const bool timed = result.ending.kind == Ending::Kind::Hung || result.ending.kind == Ending::Kind::Stalled;
    if (result.ending.kind != Ending::Kind::Returned && !timed)
        ending["code"] = result.ending.code;
    if (timed)
        ending["timeoutSeconds"] = result.ending.timeoutSeconds;
    // exitCode and "result" both come from the same verdict, so they always agree.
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

json DriversJson(const std::vector<DriverIdentity>& drivers, int bitness, const Utf8& utf8)
{
    json list = json::array();
    for (const DriverIdentity& driver : drivers)
        list.push_back(DriverJson(driver, utf8));
    return {{"schema", 1}, {"bitness", bitness}, {"drivers", list}};
}

// One line per driver: the index, a tab and the name, with the name's bytes written unconverted.
std::string DriversText(const std::vector<DriverIdentity>& drivers)
{
    std::string text;
    for (const DriverIdentity& driver : drivers)
        text += std::to_string(driver.index) + "\t" + driver.name + "\n";
    return text;
}

// Lines are copied as stored. Judged fills the report only for an Ok verdict, so a failed result
// gives "".
std::string CheckText(const CheckResult& result)
{
    std::string text;
    for (const std::string& line : result.report)
        text += line + "\n";
    return text;
}

std::string CheckHeading(const CheckResult& result)
{
    // Reads result.driver without checking, so it needs a result whose driver is set.
    std::string text = "== " + std::to_string(result.driver->index) + ": " + result.driver->name + " ==\n";
    if (result.outcome.verdict == Verdict::Ok)
        text += CheckText(result);
    else
        text += "(" + std::string(VerdictName(result.outcome.verdict)) + ": " + result.outcome.reason + ")\n";
    return text + "\n";
}

json CheckAllJson(const std::vector<CheckResult>& results, size_t listed, int bitness, const Utf8& utf8)
{
    json documents = json::array();
    for (const CheckResult& result : results)
        documents.push_back(CheckJson(result, bitness, utf8));
    return {{"schema", 1}, {"bitness", bitness}, {"listed", listed}, {"results", documents}};
}

// The name column is as wide as the longest name, but at least 4 (the width of "name") and at most
// 40. Names of 3 and 55 characters give 40, and the longer name then pushes its row right.
std::string CheckSummary(const std::vector<CheckResult>& results, size_t listed)
{
    size_t width = 4;
    for (const CheckResult& result : results)
        width = std::max(width, std::min<size_t>(result.driver->name.size(), 40));
    auto pad = [](std::string text, size_t to) {
        if (text.size() < to)
            text.append(to - text.size(), ' ');
        return text;
    };
    // Every verdict but Ok counts as failed, NotChecked included.
    const size_t failed = static_cast<size_t>(std::count_if(
        results.begin(), results.end(), [](const CheckResult& r) { return r.outcome.verdict != Verdict::Ok; }));
    std::string text = "Summary: " + std::to_string(results.size()) + " of " + std::to_string(listed) +
                       " drivers checked, " + std::to_string(results.size() - failed) + " ok, " +
                       std::to_string(failed) + " failed\n";
    // Long names push their row's later columns right rather than being cut.
    text += pad("index", 6) + pad("name", width) + "  " + pad("result", 15) + "reason\n";
    for (const CheckResult& r : results) {
        std::string row = pad(std::to_string(r.driver->index), 6) + pad(r.driver->name, width) + "  " +
                          pad(VerdictName(r.outcome.verdict), 15) + r.outcome.reason;
        // Trims the trailing spaces that padding leaves when the reason is empty, as on an ok row.
        while (!row.empty() && row.back() == ' ')
            row.pop_back();
        text += row + "\n";
    }
    return text;
}
