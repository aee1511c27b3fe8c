/*
 * Examines the registrations of every registry view and, for each listed one of this process's own
 * view, runs the matching driver's check in a child process and adds findings about its answers.
 * With --stream and an Ok check, it also streams that driver in a child and adds the stream's
 * findings. Registrations of the other view only get a finding naming the build that should check
 * them. The reports and the runs are then rendered both as text and as JSON, one of them is
 * printed, and the exit status is 0 only when the first count from CountFindings is zero.
 */
#include <algorithm>

#include "cli/Commands.h"
#include "cli/Output.h"
#include "doctor/AnswerFindings.h"
#include "doctor/DoctorReport.h"
#include "recording/CheckJson.h"

// The registrations of every view, what is wrong with each, and what the
// answers of each driver this build lists get wrong.
int RunDoctor(const Options& options, System& system, ListedDrivers& drivers)
{
    Console& console = system.console;
    const Utf8 utf8 = Encoder(console);
    // This process's bitness is the registry view its drivers are judged in; each registration's
    // view is compared against it.
    const int view = console.bitness();
    Installation& installation = system.installation;
    const RegistrySnapshot snapshot = installation.registrations();
    std::vector<RegistrationReport> reports =
        ExamineRegistrations(snapshot, view, installation.files(), installation.folders(),
                             [&installation](std::string_view name) { return installation.environment(name); });
    // Kept parallel to reports by index, so text and JSON can pair each report with its runs;
    // skipped reports keep an empty entry.
    std::vector<DoctorRuns> runs(reports.size());
    for (size_t i = 0; i < reports.size(); ++i) {
        RegistrationReport& report = reports[i];
        // An unlisted registration gets no run, only the findings ExamineRegistrations gave it.
        if (!report.listed)
            continue;
        if (report.registration.view != view) {
            report.findings.push_back(CheckedByOtherBuild(report.registration.view));
            continue;
        }
        // Matched by registry key, since the snapshot and the driver list are read separately and
        // their orders need not agree.
        const auto driver = std::find_if(drivers.all().begin(), drivers.all().end(),
                                         [&](const DriverIdentity& d) { return d.key == report.registration.key; });
        if (driver == drivers.all().end())
            continue;  // the registry changed meanwhile
        const CheckResult check = drivers.checkIsolated(*driver);
        runs[i].check = DoctorRun{check.outcome.verdict, CheckJson(check, view, utf8)};
        for (Finding& finding : ExamineAnswers(check.outcome, check.calls))
            report.findings.push_back(std::move(finding));
        // A stream is tried only after the check was judged Ok.
        if (options.doctorStream && check.outcome.verdict == Verdict::Ok) {
            const StreamResult stream = drivers.streamIsolated(*driver);
            runs[i].stream = DoctorRun{stream.outcome.verdict, StreamDocument(stream, view, utf8)};
            // How the run ended, as a check's ending would be named, then what it found.
            for (Finding& finding : ExamineAnswers(stream.outcome, {}))
                report.findings.push_back(std::move(finding));
            for (const Finding& finding : stream.findings)
                report.findings.push_back(finding);
        }
    }

    const std::string text = DoctorText(reports, runs, view);
    const nlohmann::json document = DoctorJson(snapshot, reports, runs, view, utf8);
    console.out(options.json ? Dump(document) : text);
    return WriteReport(options, system, {{document, utf8(text), ""}}, CountFindings(reports)[0] == 0 ? 0 : 1);
}
