/*
 * Turns one finished cycle into a CheckResult and renders it as the schema-1 JSON check document.
 * Judged fills a JudgeContext whose callbacks reach back into the Platform, so a failure can be
 * explained by system text and by the first problem found with the driver's server file. CheckJson
 * then reads that result and passes every string through the platform's UTF-8 conversion.
 */
#include "cli/CheckResult.h"

#include "cli/Json.h"
#include "doctor/RegistrationFindings.h"

using nlohmann::json;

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
    }
    // Reached only for a value outside the kinds listed above.
    return "?";
}

// What is wrong with the file the driver's class names, if anything.
std::string ServerHint(Platform& platform, const DriverIdentity& driver)
{
    const int view = platform.bitness();
    const ClassRegistration cls = platform.classRegistration(driver.clsid, view);
    const std::optional<std::string> file = LoadedServerFile(
        cls, view, platform.folders(), [&platform](std::string_view name) { return platform.environment(name); });
    // When LoadedServerFile yields no file, the hint is empty.
    if (!file)
        return "";
    const std::vector<Finding> findings =
        ServerFileFindings(*file, cls.server.text, view, platform.files(), platform.folders());
    // Only the first finding's message becomes the hint.
    return findings.empty() ? "" : findings.front().message;
}

} // namespace

CheckResult Judged(Platform& platform, Cycle cycle, const DriverIdentity& driver,
                   std::vector<CallRecord> calls, const std::optional<CycleRun>& run,
                   const Ending& ending, bool isolated)
{
    CheckResult result;
    result.driver = driver;
    result.query = driver.name;
    result.cycle = cycle;
    result.isolated = isolated;
    JudgeContext context;
    context.bitness = platform.bitness();
    context.isolated = isolated;
    // Both callbacks capture platform and driver by reference, so they are valid only while Judge
    // runs inside this call.
    context.systemText = [&platform](uint32_t code) { return platform.systemText(code); };
    context.serverHint = [&platform, &driver] { return ServerHint(platform, driver); };
    result.outcome = Judge(cycle, driver, calls, run, ending, context);
    // The driver's report lines are kept only for an Ok verdict of a cycle that produced a run.
    if (run && result.outcome.verdict == Verdict::Ok)
        result.report = run->report;
    result.calls = std::move(calls);
    result.ending = ending;
    return result;
}

std::string ReasonLine(const CheckResult& result)
{
    if (result.outcome.verdict == Verdict::Ok)
        return "";
    return result.driver ? result.driver->name + ": " + result.outcome.reason : result.outcome.reason;
}

json CheckJson(const CheckResult& result, Platform& platform)
{
    const Utf8 utf8 = [&platform](std::string_view text) { return platform.toUtf8(text); };
    json report = json::array();
    for (const std::string& line : result.report)
        report.push_back(utf8(line));
    json calls = json::array();
    for (const CallRecord& call : result.calls)
        calls.push_back(CallJson(call, utf8));
    json ending = {{"kind", EndingName(result.ending.kind)}};
    // Only endings that carry a code get one. An exited run with code 3 gives
    // {"kind":"exited","code":3}, while returned and hung endings omit the code, and a hung one
    // records timeoutSeconds instead.
    if (result.ending.kind != Ending::Kind::Returned && result.ending.kind != Ending::Kind::Hung)
        ending["code"] = result.ending.code;
    if (result.ending.kind == Ending::Kind::Hung)
        ending["timeoutSeconds"] = result.ending.timeoutSeconds;
    json document = {
        {"schema", 1},
        {"bitness", platform.bitness()},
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
