#include "cli/Drivers.h"

#include "cli/StreamRequestText.h"
#include "doctor/RegistrationFindings.h"
#include "stream/StreamChild.h"
#include "stream/StreamRun.h"
#include "stream/StreamWire.h"

ListedDrivers::ListedDrivers(const Options& options, System& system)
    : options_(options), system_(system), list_(system.drivers.driverList(recorder_))
{
    // The position in the list becomes the driver's index, the number that child jobs and RunCycle
    // use to pick it again.
    for (int i = 0; i < list_->asioGetNumDev(); ++i) {
        const AsioDrivers::Entry& entry = list_->entries()[static_cast<size_t>(i)];
        drivers_.push_back({i, entry.name, entry.key, entry.clsid, system_.drivers.server(entry.clsid)});
    }
}

void ListedDrivers::release()
{
    // No time limit here (0); if the driver ends the process while the list is released, the exit
    // code is 7.
    system_.isolation.guarded(recorder_, 0, [this] { list_.reset(); }, [](const Ending&) { return 7; });
}

std::optional<DriverIdentity> ListedDrivers::resolve(const std::string& wanted) const
{
    if (!options_.byName) {
        // Text that reads as digits is taken only as an index, with no fallback to names: with
        // three drivers, "3" answers nullopt even if a driver is named "3".
        if (const std::optional<int64_t> index = Digits(wanted, 9)) {
            if (*index < static_cast<int64_t>(drivers_.size()))
                return drivers_[static_cast<size_t>(*index)];
            return std::nullopt;
        }
    }
    // With --name, or when the text is not digits, the first driver whose name matches exactly is
    // the one answered.
    for (const DriverIdentity& driver : drivers_)
        if (driver.name == wanted)
            return driver;
    return std::nullopt;
}

std::string ListedDrivers::notListed(const std::string& wanted) const
{
    const size_t count = drivers_.size();
    // Uses the same test as resolve, so the message matches how `wanted` was read: two drivers and
    // "5" give "no driver has index 5 (2 listed: 0 to 1)".
    if (!options_.byName && Digits(wanted, 9))
        return "no driver has index " + wanted + " (" +
               (count == 0 ? std::string("no driver is listed")
                           : std::to_string(count) + " listed: 0 to " + std::to_string(count - 1)) +
               ")";
    return "no driver named \"" + wanted + "\" is listed (kestrova-cli list shows the names)";
}

JudgeContext ListedDrivers::judgeContext(const DriverIdentity& driver, bool isolated)
{
    Console& console = system_.console;
    JudgeContext context;
    context.bitness = console.bitness();
    context.isolated = isolated;
    // Both lambdas capture the console or this object by reference, so the context must not
    // outlive this object or the system.
    context.systemText = [&console](uint32_t code) { return console.systemText(code); };
    // The server hint is worked out only when the judge calls it, so the registry and disk are
    // read only for a run that needs a reason.
    context.serverHint = [this, clsid = driver.clsid] {
        return ServerProblem(system_.installation, clsid, system_.console.bitness());
    };
    return context;
}

CheckResult ListedDrivers::checkIsolated(const DriverIdentity& driver)
{
    IsolatedRun child =
        RunIsolated(system_.isolation, CycleJob(Cycle::Check, driver.index), ChildLimits{options_.timeoutSeconds});
    return Judged(Cycle::Check, driver, std::move(child.calls), child.run, child.ending, judgeContext(driver, true));
}

CheckResult ListedDrivers::checkHere(Cycle cycle, const DriverIdentity& driver,
                                     const std::function<int(CheckResult)>& last)
{
    // Cleared first so that only this run's calls are judged, not those of an earlier run in the
    // same process.
    recorder_.clear();
    // A panel may rightly stay open as long as its user likes: no time limit.
    const double limit = cycle == Cycle::Check ? options_.timeoutSeconds : 0;
    CycleRun run;
    system_.isolation.guarded(
        recorder_, limit,
        [this, &run, cycle, &driver] {
            system_.drivers.prepare();
            run = RunCycle(cycle, *list_, driver.index);
        },
        [this, cycle, &driver, &last](const Ending& ending) {
            // Reached only when the driver ends the process: the cycle never finished, so no run
            // is judged, and what `last` returns becomes the exit code.
            return last(Judged(cycle, driver, recorder_.calls(), std::nullopt, ending, judgeContext(driver, false)));
        });
    // Reached when the cycle returned normally; the default Ending stands for that.
    return Judged(cycle, driver, recorder_.calls(), run, Ending{}, judgeContext(driver, false));
}

StreamResult ListedDrivers::streamIsolated(const DriverIdentity& driver)
{
    const IsolatedRun child = RunIsolated(system_.isolation, StreamJob(driver.index, options_.stream),
                                          ChildLimits{options_.timeoutSeconds});
    // A child that sent no result, or one that does not parse, leaves no answer; the calls, phase
    // and ending are still judged.
    const std::optional<StreamAnswer> answer = child.result ? AnswerFromWire(*child.result) : std::nullopt;
    return Worded(JudgeStream(driver, child.calls, answer, child.phase, child.ending, judgeContext(driver, true)));
}

StreamResult ListedDrivers::streamHere(const DriverIdentity& driver,
                                       const std::function<int(const StreamResult&)>& last)
{
    recorder_.clear();
    std::optional<StreamAnswer> answer;
    std::string phase;
    // These callbacks keep the phase and the answer so far up to date, so that if the driver ends
    // the process `last` can judge how far the stream got.
    const StreamProgress progress = {
        [&phase](std::string_view now) { phase = now; },
        [&answer](const StreamAnswer& sofar) { answer = sofar; },
    };
    system_.isolation.guarded(
        recorder_, options_.timeoutSeconds,
        [&] {
            system_.drivers.prepare();
            answer = RunStream(*list_, driver.index, options_.stream, system_.streamHost, progress);
        },
        [&](const Ending& ending) {
            return last(JudgeStream(driver, recorder_.calls(), answer, phase, ending, judgeContext(driver, false)));
        });
    return Worded(JudgeStream(driver, recorder_.calls(), answer, phase, Ending{}, judgeContext(driver, false)));
}
