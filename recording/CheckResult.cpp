/*
 * Turns a finished cycle into the CheckResult that reporting reads, and words its one-line reason.
 */
#include "recording/CheckResult.h"

CheckResult Judged(Cycle cycle, const DriverIdentity& driver, std::vector<CallRecord> calls,
                   const std::optional<CycleRun>& run, const Ending& ending, const JudgeContext& context)
{
    CheckResult result;
    result.driver = driver;
    result.query = driver.name;
    result.cycle = cycle;
    result.isolated = context.isolated;
    result.outcome = Judge(cycle, driver, calls, run, ending, context);
    // The report is kept only when the verdict is Ok, which CheckText relies on. Calls are moved
    // in below, only after Judge has read them.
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
