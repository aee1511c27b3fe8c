/*
 * Builds the doctor's JSON document and its plain text from the per-registration reports and the
 * runs beside them. Both forms index runs by each report's position, so runs needs an entry for
 * every report. CountFindings supplies the severity totals for both summaries. The JSON form
 * passes each text through utf8, while the text form uses the strings as they are.
 */
#include "doctor/DoctorReport.h"

using nlohmann::json;

DoctorCounts CountFindings(const std::vector<RegistrationReport>& reports)
{
    // Counts start at zero and are indexed by the severity's integer value: 0 errors, 1 warnings,
    // 2 notes.
    DoctorCounts counts = {};
    for (const RegistrationReport& report : reports)
        for (const Finding& finding : report.findings)
            ++counts[static_cast<int>(finding.severity)];
    return counts;
}

json DoctorJson(const RegistrySnapshot& snapshot, const std::vector<RegistrationReport>& reports,
                const std::vector<DoctorRuns>& runs, int bitness, const Utf8& utf8)
{
    json registrations = json::array();
    // A registry value that is not a string becomes null rather than text.
    auto text = [&](const RegText& value) { return value.isString() ? json(utf8(value.text)) : json(nullptr); };
    for (size_t i = 0; i < reports.size(); ++i) {
        const RegistrationReport& report = reports[i];
        json findings = json::array();
        for (const Finding& finding : report.findings)
            findings.push_back({{"code", finding.code},
                                {"severity", SeverityName(finding.severity)},
                                {"message", utf8(finding.message)},
                                {"fix", utf8(finding.fix)}});
        // server is null unless the class has an in-process key; listedBy holds this report's view
        // when it is listed, and is empty otherwise.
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
        // A check or stream document is copied in whole, and only when that run took place.
        if (runs[i].check)
            entry["check"] = runs[i].check->document;
        if (runs[i].stream)
            entry["stream"] = runs[i].stream->document;
        registrations.push_back(std::move(entry));
    }
    const DoctorCounts counts = CountFindings(reports);
    // The summary's totals follow the same errors, warnings and notes order as DoctorCounts.
    return {{"schema", 1},
            {"bitness", bitness},
            {"views", snapshot.views},
            {"registrations", registrations},
            {"summary",
             {{"registrations", reports.size()}, {"errors", counts[0]}, {"warnings", counts[1]}, {"notes", counts[2]}}}};
}

std::string DoctorText(const std::vector<RegistrationReport>& reports, const std::vector<DoctorRuns>& runs, int bitness)
{
    std::string text = "Kestrova doctor (" + std::to_string(bitness) + "-bit build): " +
                       std::to_string(reports.size()) + " driver registrations\n";
    for (size_t i = 0; i < reports.size(); ++i) {
        const RegistrationReport& report = reports[i];
        text += "\n" + std::to_string(report.registration.view) + "-bit view: " + report.name + " (key \"" +
                report.registration.key + "\")\n";
        // Names the bitness of the programs that list the driver, then the verdict of each run
        // that took place.
        text += "  listed by " +
                (report.listed ? std::to_string(report.registration.view) + "-bit programs" : std::string("no program"));
        if (runs[i].check)
            text += "; check: " + std::string(VerdictName(runs[i].check->verdict));
        if (runs[i].stream)
            text += "; stream: " + std::string(VerdictName(runs[i].stream->verdict));
        text += "\n";
        // A registration with no findings gets a single "ok" line.
        if (report.findings.empty())
            text += "  ok\n";
        for (const Finding& finding : report.findings) {
            std::string severity = SeverityName(finding.severity);
            // resize pads the severity name to eight characters, or cuts a longer one, so that
            // finding codes line up.
            severity.resize(8, ' ');
            text += "  " + severity + finding.code + ": " + finding.message + ". Fix: " + finding.fix + ".\n";
        }
    }
    const DoctorCounts counts = CountFindings(reports);
    // The summary line repeats the registration count and the three severity totals.
    return text + "\nSummary: " + std::to_string(reports.size()) + " registrations, " + std::to_string(counts[0]) +
           " errors, " + std::to_string(counts[1]) + " warnings, " + std::to_string(counts[2]) + " notes\n";
}
