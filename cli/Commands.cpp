/*
 * Dispatches kestrova-cli's commands. Help and version answer directly, report renders saved JSON
 * documents into a page, and list, check, panel, doctor and stream run inside a Session. The
 * Session loads the driver list once, builds a DriverIdentity per listed entry, runs the command,
 * then releases the list under the isolation guard. Checks and streams run either in a child
 * through RunIsolated or here under that guard, whose ending handler writes the partial results
 * itself. Each command's output goes through WriteReport, which adds the optional HTML page and
 * can turn the status into 10.
 */
#include "cli/Commands.h"

#include <algorithm>
#include <array>

#include "cli/Json.h"
#include "cli/StreamMatrix.h"
#include "cli/StreamRequestText.h"
#include "doctor/AnswerFindings.h"
#include "doctor/RegistrationFindings.h"
#include "recording/CheckResult.h"
#include "recording/Recorder.h"
#include "report/ReportPage.h"
#include "stream/StreamChild.h"
#include "stream/StreamResult.h"
#include "stream/StreamWire.h"

using nlohmann::json;

namespace {

constexpr const char* Prefix = "kestrova-cli: ";

// Printed when --html is asked of a build whose System has no reportPage; RunCommand then stops
// with exit code 2.
constexpr const char* NoPage =
    "this build of kestrova-cli makes no report page (the 32-bit one stays within its size so): "
    "write --json here and render it with the 64-bit kestrova-cli's report FILE.json --html OUT.html\n";

// --html: the page beside the command's usual output; 10 when it could not
// be written (a failure of the system's, never the driver's).
int WriteReport(const Options& options, System& system, const std::vector<ReportSource>& sources, int status)
{
    // Without --html the status passes through untouched.
    if (!options.html)
        return status;
    ReportOptions report;
    if (options.includeHost)
        report.host = system.console.computerName();
    // The generator names the running build, for example "kestrova-cli 1.00 (64-bit)". The
    // computer's name goes on the page only with --include-host.
    report.generator = "kestrova-cli 1.00 (" + std::to_string(system.console.bitness()) + "-bit)";
    if (system.console.writeFile(*options.html, system.reportPage(sources, report)))
        return status;
    system.console.err(std::string(Prefix) + "could not write the report page " + *options.html + "\n");
    return 10;
}

// kestrova-cli report: saved documents rendered as --html renders them.
int RenderReport(const Options& options, System& system)
{
    std::vector<ReportSource> sources;
    for (const std::string& path : options.documents) {
        // Any unreadable or non-object file stops the whole render with exit code 2, before any
        // page is written.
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
        // The source is labelled with the file name alone: C:\out\a.json or out/a.json both give
        // a.json.
        const size_t slash = path.find_last_of("\\/");
        sources.push_back({std::move(document), "", slash == std::string::npos ? path : path.substr(slash + 1)});
    }
    // Reached only when every document parsed; the render then answers 0 unless the page cannot be
    // written.
    return WriteReport(options, system, sources, 0);
}

// Holds what a driver-running command shares: the recorder of in-process calls, the loaded driver
// list, the identities built from it and the check results gathered so far.
class Session {
public:
    Session(const Options& options, System& system) : options_(options), system_(system) {}

    int run()
    {
        list_ = system_.drivers.driverList(recorder_);
        // The global asioDrivers points at this list while the command runs and is cleared before
        // the list is released.
        asioDrivers = list_.get();
        // Each entry's position becomes its index, which is what resolve compares a numeric DRIVER
        // against and what child jobs receive.
        for (int i = 0; i < list_->asioGetNumDev(); ++i) {
            const AsioDrivers::Entry& entry = list_->entries()[static_cast<size_t>(i)];
            drivers_.push_back({i, entry.name, entry.key, entry.clsid, system_.drivers.server(entry.clsid)});
        }
        int status = 0;
        switch (options_.command) {
        case Command::List: status = listDrivers(); break;
        case Command::Check: status = options_.all ? checkAll() : checkOne(Cycle::Check); break;
        case Command::Panel: status = checkOne(Cycle::Panel); break;
        case Command::Doctor: status = doctor(); break;
        case Command::Stream: status = stream(); break;
        // Help, Version, Child and Report are handled in RunCommand, so the default answers 2 for
        // anything else.
        default: status = 2; break;
        }
        asioDrivers = nullptr;
        // Released on the thread its drivers were created on.
        system_.isolation.guarded(recorder_, 0, [this] { list_.reset(); }, [](const Ending&) { return 7; });
        return status;
    }

private:
    Console& console() { return system_.console; }

    Utf8 encoder()
    {
        return [this](std::string_view text) { return console().toUtf8(text); };
    }

    // How a cycle of `driver` is judged: a driver that could not be created
    // is looked up in the registry and on disk for the likeliest reason.
    JudgeContext judgeContext(const DriverIdentity& driver, bool isolated)
    {
        JudgeContext context;
        context.bitness = console().bitness();
        context.isolated = isolated;
        context.systemText = [this](uint32_t code) { return console().systemText(code); };
        // The hint is computed only when the judge calls it, and it captures the clsid by value
        // rather than the driver.
        context.serverHint = [this, clsid = driver.clsid] {
            return ServerProblem(system_.installation, clsid, console().bitness());
        };
        return context;
    }

    int listDrivers()
    {
        // JSON lists every driver as a schema-1 document with the build's bitness. Text is one
        // "index<TAB>name" line per driver, and an empty list prints nothing. Both answer 0.
        if (options_.json) {
            json drivers = json::array();
            for (const DriverIdentity& driver : drivers_)
                drivers.push_back(DriverJson(driver, encoder()));
            console().out(Dump({{"schema", 1}, {"bitness", console().bitness()}, {"drivers", drivers}}));
            return 0;
        }
        std::string text;
        for (const DriverIdentity& driver : drivers_)
            text += std::to_string(driver.index) + "\t" + driver.name + "\n";
        console().out(text);
        return 0;
    }

    // The listed driver DRIVER names, or a not-listed result.
    std::optional<DriverIdentity> resolve(const std::string& wanted)
    {
        // Unless --name is given, a DRIVER that Digits reads as a number is only ever an index.
        // For example, "3" with two drivers listed is not listed, even if some driver is named
        // "3". Otherwise the first driver with that exact name is returned.
        if (!options_.byName) {
            if (const std::optional<int64_t> index = Digits(wanted, 9)) {
                if (*index < static_cast<int64_t>(drivers_.size()))
                    return drivers_[static_cast<size_t>(*index)];
                return std::nullopt;
            }
        }
        for (const DriverIdentity& driver : drivers_)
            if (driver.name == wanted)
                return driver;
        return std::nullopt;
    }

    std::string notListed(const std::string& wanted) const
    {
        const size_t count = drivers_.size();
        // The message mirrors resolve's choice: "3" with two listed gives "no driver has index 3
        // (2 listed: 0 to 1)". The zero case says "no driver is listed" and keeps count - 1 from
        // wrapping.
        if (!options_.byName && Digits(wanted, 9))
            return "no driver has index " + wanted + " (" +
                   (count == 0 ? std::string("no driver is listed")
                               : std::to_string(count) + " listed: 0 to " + std::to_string(count - 1)) +
                   ")";
        return "no driver named \"" + wanted + "\" is listed (kestrova-cli list shows the names)";
    }

    int checkOne(Cycle cycle)
    {
        const std::string& wanted = *options_.driver;
        const std::optional<DriverIdentity> driver = resolve(wanted);
        if (!driver) {
            CheckResult result;
            result.query = wanted;
            result.cycle = cycle;
            result.isolated = !options_.inProcess;
            result.outcome = {Verdict::NotListed, notListed(wanted)};
            results_.push_back(std::move(result));
            return finish();
        }
        // Only a Check cycle can run in a child; a panel always runs in this process.
        const bool isolated = cycle == Cycle::Check && !options_.inProcess;
        results_.push_back(isolated ? checkIsolated(*driver) : checkInProcess(cycle, *driver));
        return finish();
    }

    // One driver run for real: the one command that streams.
    int stream()
    {
        const std::string& wanted = *options_.driver;
        // --matrix hands the resolution to RunStreamMatrix even for a not-listed driver, passing
        // the reason and an empty JudgeContext instead.
        if (options_.matrix.enabled) {
            const std::optional<DriverIdentity> driver = resolve(wanted);
            return RunStreamMatrix(options_, system_, driver, driver ? "" : notListed(wanted),
                                   driver ? judgeContext(*driver, true) : JudgeContext{});
        }
        StreamResult result;
        if (const std::optional<DriverIdentity> driver = resolve(wanted))
            result = options_.inProcess ? streamInProcess(*driver) : streamIsolated(*driver);
        else
            result.outcome = {Verdict::NotListed, notListed(wanted)};
        return showStream(result);
    }

    StreamResult streamIsolated(const DriverIdentity& driver)
    {
        const IsolatedRun child = RunIsolated(system_.isolation, StreamJob(driver.index, options_.stream),
                                              ChildLimits{options_.timeoutSeconds});
        // A child that sent back no result leaves the answer empty, so JudgeStream judges from the
        // calls, phase and ending alone.
        const std::optional<StreamAnswer> answer =
            child.result ? AnswerFromWire(*child.result) : std::nullopt;
        return Worded(JudgeStream(driver, child.calls, answer, child.phase, child.ending, judgeContext(driver, true)));
    }

    StreamResult streamInProcess(const DriverIdentity& driver)
    {
        recorder_.clear();
        std::optional<StreamAnswer> answer;
        std::string phase;
        // The callbacks keep the latest phase and partial answer, so the ending handler can judge
        // how far a run got when the driver ended it.
        const StreamProgress progress = {
            [&phase](std::string_view now) { phase = now; },
            [&answer](const StreamAnswer& sofar) { answer = sofar; },
        };
        system_.isolation.guarded(
            recorder_, options_.timeoutSeconds,
            [&] {
                system_.drivers.prepare();
                answer = RunStream(driver.index, options_.stream, system_.streamHost, progress);
            },
            [&](const Ending& ending) {
                // Called with the abnormal ending; it writes the judged partial result and answers
                // its exit code.
                return showStream(JudgeStream(driver, recorder_.calls(), answer, phase, ending,
                                              judgeContext(driver, false)));
            });
        // A normal return is judged with a default Ending.
        return Worded(JudgeStream(driver, recorder_.calls(), answer, phase, Ending{}, judgeContext(driver, false)));
    }

    // Writes a stream's result; answers the exit code.
    int showStream(const StreamResult& result)
    {
        const int status = StreamExitCode(result);
        // A usage error gets only the text and reason line: no JSON document and no report page.
        if (result.usage)
            return showStreamText(result, status);
        const json document = StreamDocument(result, console().bitness(), encoder());
        if (options_.json)
            console().out(Dump(document));
        else
            showStreamText(result, status);
        // The page always carries the text form as well, even when --json was printed.
        return WriteReport(options_, system_, {{document, encoder()(StreamReportText(result)), ""}}, status);
    }

    int showStreamText(const StreamResult& result, int status)
    {
        console().out(StreamReportText(result));
        // Only a failed stream adds the reason line on stderr, after the report text on stdout.
        if (result.outcome.verdict != Verdict::Ok)
            console().err(Prefix + StreamReasonLine(result) + "\n");
        return status;
    }

    int checkAll()
    {
        for (const DriverIdentity& driver : drivers_) {
            // Drivers run in list order, and each heading appears as soon as its check ends.
            results_.push_back(options_.inProcess ? checkInProcess(Cycle::Check, driver)
                                                  : checkIsolated(driver));
            showProgress(results_.back());
        }
        return finish();
    }

    CheckResult checkIsolated(const DriverIdentity& driver)
    {
        IsolatedRun child = RunIsolated(system_.isolation, CycleJob(Cycle::Check, driver.index),
                                        ChildLimits{options_.timeoutSeconds});
        // The child's calls are moved into the result; its run and ending come from the child
        // process.
        return Judged(Cycle::Check, driver, std::move(child.calls), child.run, child.ending,
                      judgeContext(driver, true));
    }

    CheckResult checkInProcess(Cycle cycle, const DriverIdentity& driver)
    {
        recorder_.clear();
        // A panel may rightly stay open as long as its user likes: no time limit.
        const double limit = cycle == Cycle::Check ? options_.timeoutSeconds : 0;
        CycleRun run;
        system_.isolation.guarded(
            recorder_, limit,
            [this, &run, cycle, &driver] {
                system_.drivers.prepare();
                run = RunCycle(cycle, driver.index);
            },
            [this, cycle, driver](const Ending& ending) {
                results_.push_back(
                    Judged(cycle, driver, recorder_.calls(), std::nullopt, ending, judgeContext(driver, false)));
                if (options_.all)
                    showProgress(results_.back());
                return finish();
            });
        // On a normal return the run is judged as it came back, with a default Ending.
        return Judged(cycle, driver, recorder_.calls(), run, Ending{}, judgeContext(driver, false));
    }

    // --all in text: each driver's report under a heading as it is done.
    void showProgress(const CheckResult& result)
    {
        if (options_.json)
            return;
        std::string text = "== " + std::to_string(result.driver->index) + ": " + result.driver->name +
                           " ==\n";
        // Ok results show the driver's report lines; others show the verdict and reason in
        // parentheses. Each block is followed by a blank line.
        if (result.outcome.verdict == Verdict::Ok) {
            for (const std::string& line : result.report)
                text += line + "\n";
        } else {
            text += "(" + std::string(VerdictName(result.outcome.verdict)) + ": " +
                    result.outcome.reason + ")\n";
        }
        console().out(text + "\n");
    }

    std::string summary() const
    {
        // The name column is at least 4 wide and grows with the longest name up to 40. Names of 3
        // and 55 characters give 40, so the long name pushes its row's later columns right.
        size_t width = 4;
        for (const CheckResult& result : results_)
            width = std::max(width, std::min<size_t>(result.driver->name.size(), 40));
        auto pad = [](std::string text, size_t to) {
            if (text.size() < to)
                text.append(to - text.size(), ' ');
            return text;
        };
        // failed counts every non-Ok verdict, NotListed included.
        const size_t failed = static_cast<size_t>(std::count_if(
            results_.begin(), results_.end(),
            [](const CheckResult& r) { return r.outcome.verdict != Verdict::Ok; }));
        // results_.size() falls short of drivers_.size() when a driver ended the run, giving for
        // example "2 of 3 drivers checked".
        std::string text = "Summary: " + std::to_string(results_.size()) + " of " +
                           std::to_string(drivers_.size()) + " drivers checked, " +
                           std::to_string(results_.size() - failed) + " ok, " +
                           std::to_string(failed) + " failed\n";
        // Long names push their row's later columns right rather than being cut.
        text += pad("index", 6) + pad("name", width) + "  " + pad("result", 15) + "reason\n";
        for (const CheckResult& r : results_) {
            std::string row = pad(std::to_string(r.driver->index), 6) + pad(r.driver->name, width) +
                              "  " + pad(VerdictName(r.outcome.verdict), 15) + r.outcome.reason;
            // Trailing spaces are trimmed, so an Ok row with an empty reason ends right after its
            // result.
            while (!row.empty() && row.back() == ' ')
                row.pop_back();
            text += row + "\n";
        }
        return text;
    }

    // The registrations of every view, what is wrong with each, and what the
    // answers of each driver this build lists get wrong.
    int doctor()
    {
        const int view = console().bitness();
        const RegistrySnapshot snapshot = system_.installation.registrations();
        // Every registration of every view is examined, but only those listed in this build's view
        // are checked, and only by isolated runs.
        std::vector<RegistrationReport> reports = ExamineRegistrations(
            snapshot, view, system_.installation.files(), system_.installation.folders(),
            [this](std::string_view name) { return system_.installation.environment(name); });
        // checks and streams run parallel to reports: slot i stays empty when report i was not
        // checked or streamed.
        std::vector<std::optional<CheckResult>> checks(reports.size());
        std::vector<std::optional<StreamResult>> streams(reports.size());
        for (size_t i = 0; i < reports.size(); ++i) {
            RegistrationReport& report = reports[i];
            if (!report.listed)
                continue;
            if (report.registration.view != view) {
                // A registration listed in another view gets a finding naming the other build and
                // is not run here.
                report.findings.push_back(CheckedByOtherBuild(report.registration.view));
                continue;
            }
            // Registrations are matched to listed drivers by registry key, not by name or index.
            const auto driver = std::find_if(drivers_.begin(), drivers_.end(), [&](const DriverIdentity& d) {
                return d.key == report.registration.key;
            });
            if (driver == drivers_.end())
                continue;  // the registry changed meanwhile
            checks[i] = checkIsolated(*driver);
            for (Finding& finding : ExamineAnswers(checks[i]->outcome, checks[i]->calls))
                report.findings.push_back(std::move(finding));
            // With doctor --stream the driver is also streamed, but only after an Ok check.
            if (options_.doctorStream && checks[i]->outcome.verdict == Verdict::Ok) {
                streams[i] = streamIsolated(*driver);
                // How the run ended, as a check's ending would be named, then what it found.
                for (Finding& finding : ExamineAnswers(streams[i]->outcome, {}))
                    report.findings.push_back(std::move(finding));
                for (const Finding& finding : streams[i]->findings)
                    report.findings.push_back(finding);
            }
        }

        // Each finding's severity is used as an index into counts, so severities must map to 0, 1
        // and 2 for errors, warnings and notes.
        Counts counts = {};
        for (const RegistrationReport& report : reports)
            for (const Finding& finding : report.findings)
                ++counts[static_cast<int>(finding.severity)];
        const std::string text = doctorText(reports, checks, streams, counts);
        const json document = doctorDocument(snapshot, reports, checks, streams, counts);
        console().out(options_.json ? Dump(document) : text);
        // Exit 1 when any error was found; warnings and notes alone leave 0. The text form goes on
        // the page even when --json was printed.
        return WriteReport(options_, system_, {{document, encoder()(text), ""}}, counts[0] == 0 ? 0 : 1);
    }

    // Findings by severity: errors, warnings, notes.
    using Counts = std::array<size_t, 3>;

    json doctorDocument(const RegistrySnapshot& snapshot, const std::vector<RegistrationReport>& reports,
                           const std::vector<std::optional<CheckResult>>& checks,
                           const std::vector<std::optional<StreamResult>>& streams, const Counts& counts)
    {
        json registrations = json::array();
        const Utf8 utf8 = encoder();
        // Registry values that are not strings come out as null.
        auto text = [&](const RegText& value) { return value.isString() ? json(utf8(value.text)) : json(nullptr); };
        for (size_t i = 0; i < reports.size(); ++i) {
            const RegistrationReport& report = reports[i];
            json findings = json::array();
            for (const Finding& finding : report.findings)
                findings.push_back({{"code", finding.code},
                                    {"severity", SeverityName(finding.severity)},
                                    {"message", utf8(finding.message)},
                                    {"fix", utf8(finding.fix)}});
            json entry = {
                {"view", report.registration.view},
                {"key", utf8(report.registration.key)},
                {"name", utf8(report.name)},
                {"clsid", text(report.registration.clsid)},
                {"server", report.registration.cls.hasInprocKey ? text(report.registration.cls.server) : json(nullptr)},
                {"file", report.file ? json(utf8(*report.file)) : json(nullptr)},
                {"listedBy", report.listed ? json::array({report.registration.view}) : json::array()},
                {"findings", findings},
            };
            // A check or stream document is added only for registrations that ran one.
            if (checks[i])
                entry["check"] = CheckJson(*checks[i], console().bitness(), utf8);
            if (streams[i])
                entry["stream"] = StreamDocument(*streams[i], console().bitness(), utf8);
            registrations.push_back(std::move(entry));
        }
        return {{"schema", 1},
                {"bitness", console().bitness()},
                {"views", snapshot.views},
                {"registrations", registrations},
                {"summary", {{"registrations", reports.size()},
                             {"errors", counts[0]},
                             {"warnings", counts[1]},
                             {"notes", counts[2]}}}};
    }

    std::string doctorText(const std::vector<RegistrationReport>& reports,
                           const std::vector<std::optional<CheckResult>>& checks,
                           const std::vector<std::optional<StreamResult>>& streams, const Counts& counts)
    {
        std::string text = "Kestrova doctor (" + std::to_string(console().bitness()) + "-bit build): " +
                           std::to_string(reports.size()) + " driver registrations\n";
        for (size_t i = 0; i < reports.size(); ++i) {
            const RegistrationReport& report = reports[i];
            // Each registration gets a heading line, a status line with its verdicts, then "ok" or
            // one line per finding.
            text += "\n" + std::to_string(report.registration.view) + "-bit view: " + report.name +
                    " (key \"" + report.registration.key + "\")\n";
            text += "  listed by " +
                    (report.listed ? std::to_string(report.registration.view) + "-bit programs" : std::string("no program"));
            if (checks[i])
                text += "; check: " + std::string(VerdictName(checks[i]->outcome.verdict));
            if (streams[i])
                text += "; stream: " + std::string(VerdictName(streams[i]->outcome.verdict));
            text += "\n";
            if (report.findings.empty())
                text += "  ok\n";
            for (const Finding& finding : report.findings) {
                std::string severity = SeverityName(finding.severity);
                // resize pads or cuts the severity name to 8 columns, so the codes line up.
                severity.resize(8, ' ');
                text += "  " + severity + finding.code + ": " + finding.message + ". Fix: " + finding.fix + ".\n";
            }
        }
        return text + "\nSummary: " + std::to_string(reports.size()) + " registrations, " +
               std::to_string(counts[0]) + " errors, " + std::to_string(counts[1]) + " warnings, " +
               std::to_string(counts[2]) + " notes\n";
    }

    // Writes what is left to write; answers the exit code.
    int finish()
    {
        if (options_.all) {
            // Exit 0 needs a result for every listed driver, each Ok; one result missing after a
            // driver ended the run gives 1.
            const bool allOk = results_.size() == drivers_.size() &&
                               std::all_of(results_.begin(), results_.end(), [](const CheckResult& r) {
                                   return r.outcome.verdict == Verdict::Ok;
                               });
            json results = json::array();
            for (const CheckResult& result : results_)
                results.push_back(CheckJson(result, console().bitness(), encoder()));
            const json document = {{"schema", 1},
                                   {"bitness", console().bitness()},
                                   {"listed", drivers_.size()},
                                   {"results", results}};
            // With --json only the document is printed, and the page then gets an empty text form.
            const std::string text = options_.json ? "" : summary();
            console().out(options_.json ? Dump(document) : text);
            return WriteReport(options_, system_, {{document, encoder()(text), ""}}, allOk ? 0 : 1);
        }
        const CheckResult& result = results_.back();
        // Without --html the verdict's exit code is used directly. With it, WriteReport runs
        // before anything is printed and may answer 10.
        const int status = options_.html ? WriteReport(options_, system_,
                                                       {{CheckJson(result, console().bitness(), encoder()), "", ""}},
                                                       ExitCodeOf(result.outcome.verdict))
                                         : ExitCodeOf(result.outcome.verdict);
        if (options_.json) {
            console().out(Dump(CheckJson(result, console().bitness(), encoder())));
        } else if (result.outcome.verdict == Verdict::Ok) {
            std::string text;
            for (const std::string& line : result.report)
                text += line + "\n";
            console().out(text);
        } else {
            // A failed single check prints only its reason line, on stderr, and nothing on stdout.
            console().err(Prefix + ReasonLine(result) + "\n");
        }
        return status;
    }

    const Options& options_;
    System& system_;
    // recorder_ collects the calls of in-process runs; each in-process check or stream clears it
    // first.
    Recorder recorder_;
    std::unique_ptr<AsioDrivers> list_;
    std::vector<DriverIdentity> drivers_;
    std::vector<CheckResult> results_;
};

} // namespace

int RunCommand(const Options& options, System& system)
{
    switch (options.command) {
    case Command::Help:
        system.console.out(HelpText());
        return 0;
    case Command::Version:
        system.console.out("Kestrova 1.00 (kestrova-cli, " + std::to_string(system.console.bitness()) + "-bit)\n");
        return 0;
    case Command::Child:
        return 2;  // only through RunChild, with its pipe
    default:
        break;
    }
    // Refused before any driver runs.
    if (options.html && !system.reportPage) {
        system.console.err(std::string(Prefix) + NoPage);
        return 2;
    }
    // report needs no Session, so no driver list is loaded for it.
    if (options.command == Command::Report)
        return RenderReport(options, system);
    return Session(options, system).run();
}
