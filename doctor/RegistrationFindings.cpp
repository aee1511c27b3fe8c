/*
 * Turns a registry snapshot into one report per driver registration, each with its findings, in
 * snapshot order. RegistrationExaminer checks each registration's CLSID value and class, its
 * in-process server, its name and its view, then compares the listed reports with one another for
 * name clashes. LoadedServerFile and ServerFileFindings resolve and inspect the server DLL for
 * both the examiner and ServerProblem, which checks a single class read afresh from an
 * Installation.
 */
#include "doctor/RegistrationFindings.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "doctor/PeHeader.h"
#include "devicecheck/asiodrivers.h"

namespace {

// Used only to name a driver's key in messages.
constexpr const char* AsioKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO";

std::string Bits(int view)
{
    return std::to_string(view) + "-bit";
}

// Names the well-known registry type numbers for messages about non-string values; any other type
// is shown as its number.
std::string TypeName(const RegText& value)
{
    switch (value.type) {
    case 3: return "REG_BINARY";
    case 4: return "REG_DWORD";
    case 7: return "REG_MULTI_SZ";
    case 11: return "REG_QWORD";
    default: return "type " + std::to_string(value.type);
    }
}

std::string DriverKey(const DriverRegistration& r)
{
    return std::string(AsioKey) + "\\" + r.key + " (" + Bits(r.view) + " view)";
}

} // namespace

// Nothing is resolved without an InprocServer32 key whose default value is a non-empty string; a
// REG_EXPAND_SZ value is expanded.
std::optional<std::string> LoadedServerFile(const ClassRegistration& cls, int view,
                                            const WindowsFolders& folders, const Environment& environment)
{
    if (!cls.hasInprocKey || !cls.server.isString() || cls.server.text.empty())
        return std::nullopt;
    return LoadedFile(cls.server.text, cls.server.kind == RegText::Kind::Expandable, view, folders,
                      environment);
}

// Stops at the first problem, so it returns at most one finding, checked in the order missing,
// unreadable, not PE, wrong bitness. The file is probed under the name this program must use,
// which is Sysnative for a 32-bit build on 64-bit Windows.
std::vector<Finding> ServerFileFindings(const std::string& file, const std::string& registered, int view,
                                        const FileProbe& files, const WindowsFolders& folders)
{
    const FileLook look = files.look(NameForThisProgram(file, folders));
    // The registered text is added only when it differs from the resolved file, e.g. when
    // expansion or System32-to-SysWOW64 redirection changed it.
    const std::string named =
        "its DLL " + file + (file != registered ? " (registered as \"" + registered + "\")" : "");
    if (!look.exists)
        return {{"server-missing", Severity::Error,
                 named + " is not there: " + Bits(view) + " programs list the driver but cannot load it",
                 "reinstall the driver, or remove its registration if it was uninstalled"}};
    if (!look.head)
        return {{"server-unreadable", Severity::Warning,
                 named + " could not be read, so its bitness is unknown", "check the file's permissions"}};
    const PeHeader header = ReadPeHeader(*look.head);
    if (!header.valid)
        return {{"server-not-pe", Severity::Error,
                 named + " is not a Windows DLL (" + header.problem + "): it cannot be loaded",
                 "reinstall the driver: its DLL is damaged or was replaced"}};
    const int bits = MachineBitness(header.machine);
    // Bits of 0 (an unknown machine) never equal a view, so such a DLL is also reported.
    if (bits == view)
        return {};
    // E.g. an x86 DLL in the 64-bit view reads "is a 32-bit (x86) DLL registered for 64-bit
    // programs"; an unknown machine reads "a DLL for 0x…".
    return {{"server-wrong-bitness", Severity::Error,
             named + " is a " +
                 (bits ? Bits(bits) + " (" + MachineName(header.machine) + ")" : "DLL for " + MachineName(header.machine)) +
                 " DLL registered for " + Bits(view) + " programs: they cannot load it",
             "install the driver's " + Bits(view) + " version, or register this DLL in the " +
                 (bits ? Bits(bits) : std::string("matching")) + " view with that system's regsvr32"}};
}

// For a registration this build does not judge: it points to the build of the other bitness.
Finding CheckedByOtherBuild(int view)
{
    return {"checked-by-other-build", Severity::Note,
            "listed by " + Bits(view) + " programs: the " + Bits(view) + " kestrova-cli checks its answers",
            "run kestrova-cli doctor of the " + Bits(view) + " build"};
}

namespace {

// Holds references to the snapshot and the probes, so they must outlive run(); it has no other
// state.
class RegistrationExaminer {
public:
    RegistrationExaminer(const RegistrySnapshot& snapshot, int thisView, const FileProbe& files,
             const WindowsFolders& folders, const Environment& environment)
        : snapshot_(snapshot), thisView_(thisView), files_(files), folders_(folders),
          environment_(environment)
    {
    }

    std::vector<RegistrationReport> run()
    {
        // findClashes needs every report built first, because it compares each report with the
        // ones before it.
        std::vector<RegistrationReport> reports;
        for (const DriverRegistration& registration : snapshot_.drivers)
            reports.push_back(examine(registration));
        findClashes(reports);
        return reports;
    }

private:
    void add(RegistrationReport& report, const char* code, Severity severity, std::string message,
             std::string fix)
    {
        report.findings.push_back({code, severity, std::move(message), std::move(fix)});
    }

    RegistrationReport examine(const DriverRegistration& r)
    {
        RegistrationReport report;
        report.registration = r;
        // The Description text is passed only when it is a string; otherwise ListedName gets
        // nullopt together with the key name.
        report.name = ListedName(r.description.isString() ? std::optional(r.description.text) : std::nullopt, r.key);

        // classId must run before listed is derived; server adds the threading and file findings.
        classId(report);
        server(report);
        // Listed needs a string CLSID without a backslash, plus an InprocServer32 key with a
        // string default. A CLSID that is malformed but free of backslashes can still count as
        // listed.
        report.listed = r.clsid.isString() && r.clsid.text.find('\\') == std::string::npos &&
                        r.cls.hasInprocKey && r.cls.server.isString();

        // Empty-name is only checked when Description is a string, since the first branch takes
        // every non-string case.
        if (report.listed && !r.description.isString())
            add(report, "no-description", Severity::Note,
                "no Description value" +
                    std::string(r.description.kind == RegText::Kind::Other
                                    ? " that is a string (it is " + TypeName(r.description) + ")"
                                    : "") +
                    ": programs list the driver by its key name \"" + report.name + "\"",
                "the driver's installer should write its name as the string value Description "
                "under " + DriverKey(r));
        else if (report.listed && report.name.empty())
            add(report, "empty-name", Severity::Warning,
                "the Description value is empty: programs list the driver with no name",
                "write the driver's name into the Description value under " + DriverKey(r));
        // Only registrations of the other view are looked for in this view.
        if (r.view != thisView_)
            otherView(report);
        return report;
    }

    void classId(RegistrationReport& report)
    {
        const DriverRegistration& r = report.registration;
        // Without a string CLSID no class was read, so the class checks are skipped.
        if (!r.clsid.isString()) {
            add(report, "no-clsid", Severity::Error,
                r.clsid.kind == RegText::Kind::Absent
                    ? "no CLSID value: no program can list or load the driver"
                    : "the CLSID value is not a string (it is " + TypeName(r.clsid) +
                          "): no program can list or load the driver",
                "reinstall the driver; its installer writes the class id as the string value "
                "CLSID under " + DriverKey(r));
            return;
        }
        const std::string& id = r.clsid.text;
        if (!IsClassIdText(id))
            add(report, "bad-clsid", Severity::Error,
                "the CLSID value \"" + id + "\" is not a class id of the form "
                "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" +
                    (id.find('\\') != std::string::npos ? " (it holds a backslash)" : "") +
                    ": the driver cannot be created",
                "reinstall the driver, or correct the CLSID value under " + DriverKey(r));
        // A backslash means the CLSID cannot name one key, so the class was not read; bad-clsid
        // has already been added for it.
        if (id.find('\\') != std::string::npos)
            return;
        // With no class key, the InprocServer32 and threading checks below would only repeat this
        // error.
        if (!r.cls.exists) {
            add(report, "class-not-registered", Severity::Error,
                "its class " + id + " is not registered for " + Bits(r.view) +
                    " programs: no program lists it",
                "reinstall the driver (its installer registers its DLL with regsvr32 of the " +
                    Bits(r.view) + " system), or remove the stale key " + DriverKey(r));
            return;
        }
        if (!r.cls.hasInprocKey || !r.cls.server.isString())
            add(report, "no-inproc-server", Severity::Error,
                std::string("its class ") + id +
                    (r.cls.hasInprocKey ? " has an InprocServer32 key without a string default value"
                                        : " has no InprocServer32 key") +
                    ": no program lists it, and none could load a DLL for it",
                "reinstall the driver, or register its DLL again with the " + Bits(r.view) +
                    " regsvr32");
    }

    void server(RegistrationReport& report)
    {
        const DriverRegistration& r = report.registration;
        // A missing InprocServer32 key is already reported by classId.
        if (!r.cls.hasInprocKey)
            return;
        const RegText& model = r.cls.threadingModel;
        // Compared case-insensitively; a missing value and any other value are both warned about.
        if (!model.isString() || (!SameText(model.text, "Apartment") && !SameText(model.text, "Both")))
            add(report, "threading-model", Severity::Warning,
                (model.isString() ? "ThreadingModel is \"" + model.text + "\", not Apartment or Both"
                                  : std::string("no ThreadingModel value")) +
                    ": COM may create the driver in another apartment than the host's thread "
                    "and hand the host a marshalled interface, which a driver's interface "
                    "cannot be, so the host gets no driver",
                "register the class with ThreadingModel \"Apartment\" (or \"Both\")");
        if (std::optional<std::string> file = LoadedServerFile(r.cls, r.view, folders_, environment_)) {
            // The file is recorded even when ServerFileFindings adds nothing.
            report.file = file;
            for (Finding& finding : ServerFileFindings(*file, r.cls.server.text, r.view, files_, folders_))
                report.findings.push_back(std::move(finding));
        }
    }

    void otherView(RegistrationReport& report)
    {
        const DriverRegistration& r = report.registration;
        // A twin is a registration in this build's view with the same key name or, when both are
        // strings, the same CLSID, compared case-insensitively.
        const bool twin = std::any_of(snapshot_.drivers.begin(), snapshot_.drivers.end(), [&](const DriverRegistration& d) {
            return d.view == thisView_ &&
                   (SameText(d.key, r.key) || (r.clsid.isString() && d.clsid.isString() &&
                                               SameText(d.clsid.text, r.clsid.text)));
        });
        if (!twin)
            add(report, "other-view-only", Severity::Note,
                "registered for " + Bits(r.view) + " programs only: " + Bits(thisView_) +
                    " programs never list it",
                "use a " + Bits(r.view) + " program with it, or install the driver's " +
                    Bits(thisView_) + " version if there is one");
    }

    // Programs that fetch names into 32-byte buffers, as the loader compares
    // them, load the first of equal names: the later ones never load.
    void findClashes(std::vector<RegistrationReport>& reports)
    {
        // Only listed reports of the same view are compared, each against the earlier ones.
        for (size_t i = 0; i < reports.size(); ++i) {
            if (!reports[i].listed)
                continue;
            for (size_t j = 0; j < i; ++j) {
                if (!reports[j].listed || reports[j].registration.view != reports[i].registration.view ||
                    FetchedName(reports[j].name, 32) != FetchedName(reports[i].name, 32))
                    continue;
                const std::string seen = FetchedName(reports[i].name, 32);
                add(reports[i], "name-clash", Severity::Warning,
                    "programs that load drivers by name see \"" + seen + "\" for this driver and for \"" +
                        reports[j].name + "\" (key \"" + reports[j].registration.key +
                        "\"), listed before it: loading this driver always loads that one, so "
                        "this one never loads",
                    "give the drivers names that differ within their first 28 characters (the "
                    "Description values)");
                // Only the first earlier match is reported. With three equal fetched names in one
                // view, the second and the third each name the first.
                break;
            }
        }
    }

    const RegistrySnapshot& snapshot_;
    int thisView_;
    const FileProbe& files_;
    const WindowsFolders& folders_;
    const Environment& environment_;
};

} // namespace

bool IsClassIdText(const std::string& text)
{
    // 38 characters. Each x must be a hex digit of either case; every other position must match
    // exactly.
    static const char Shape[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    if (text.size() != sizeof Shape - 1)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (Shape[i] == 'x' ? !std::isxdigit(static_cast<unsigned char>(c)) : c != Shape[i])
            return false;
    }
    return true;
}

std::vector<RegistrationReport> ExamineRegistrations(const RegistrySnapshot& snapshot, int thisView,
                                                     const FileProbe& files,
                                                     const WindowsFolders& folders,
                                                     const Environment& environment)
{
    return RegistrationExaminer(snapshot, thisView, files, folders, environment).run();
}

// Follows the examiner's server path for one class, read again from the installation. The lambda
// adapts installation.environment to Environment. It returns "" when the class names no file or
// the file has no finding.
std::string ServerProblem(Installation& installation, const std::string& clsid, int view)
{
    const ClassRegistration cls = installation.classRegistration(clsid, view);
    const std::optional<std::string> file =
        LoadedServerFile(cls, view, installation.folders(),
                         [&installation](std::string_view name) { return installation.environment(name); });
    if (!file)
        return "";
    const std::vector<Finding> findings =
        ServerFileFindings(*file, cls.server.text, view, installation.files(), installation.folders());
    return findings.empty() ? "" : findings.front().message;
}
