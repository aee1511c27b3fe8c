#include "report/ReportPage.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "report/Html.h"
#include "report/StreamPlots.h"

using nlohmann::json;

namespace {

// Every text of a document goes out through Shown: escaped, paths redacted.
struct Page {
    const ReportOptions& options;
    std::string html;

    std::string shown(const std::string& text) const { return Shown(text, options.host.has_value()); }
};

const json& Member(const json& object, const char* key)
{
    static const json null;
    if (!object.is_object())
        return null;
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

std::string Text(const json& object, const char* key)
{
    const json& value = Member(object, key);
    return value.is_string() ? value.get<std::string>() : "";
}

std::optional<double> Number(const json& value)
{
    if (value.is_number())
        return value.get<double>();
    return std::nullopt;
}

std::optional<double> Number(const json& object, const char* key)
{
    return Number(Member(object, key));
}

enum class Kind { Stream, Doctor, Check, CheckAll, Matrix, Unknown };

Kind KindOf(const json& document)
{
    const std::string command = Text(document, "command");
    if (command == "stream")
        return Kind::Stream;
    if (command == "stream-matrix")
        return Kind::Matrix;
    if (!command.empty())
        return Kind::Unknown;
    if (Member(document, "registrations").is_array())
        return Kind::Doctor;
    if (Member(document, "results").is_array())
        return Kind::CheckAll;
    if (Member(document, "cycle").is_string())
        return Kind::Check;
    return Kind::Unknown;
}

std::string DriverName(const json& document)
{
    const std::string name = Text(Member(document, "driver"), "name");
    if (!name.empty())
        return name;
    const std::string query = Text(document, "query");
    return query.empty() ? "the driver" : query;
}

// A document's findings with where they came from.
struct Found {
    std::string severity;
    std::string code;
    std::string message;
    std::string fix;
    std::string where;  // the driver or registration
};

std::vector<Found> FindingsOf(const json& document, const std::string& label = "")
{
    std::vector<Found> found;
    const auto take = [&](const json& findings, const std::string& where) {
        if (!findings.is_array())
            return;
        for (const json& f : findings)
            found.push_back({Text(f, "severity"), Text(f, "code"), Text(f, "message"), Text(f, "fix"), where});
    };
    switch (KindOf(document)) {
    case Kind::Stream: take(Member(document, "findings"), label.empty() ? DriverName(document) : label); break;
    case Kind::Doctor:
        for (const json& r : Member(document, "registrations"))
            take(Member(r, "findings"), Text(r, "name") + " (" + Fixed(Number(r, "view").value_or(0), 0) + "-bit view)");
        break;
    case Kind::Matrix:
        for (const json& cell : Member(document, "cells"))
            take(Member(cell, "findings"), label.empty() ? DriverName(document) : label);
        break;
    default: break;
    }
    return found;
}

// A run that did not complete, as its document says: empty when it did.
std::string FailureOf(const json& document)
{
    const Kind kind = KindOf(document);
    if (kind == Kind::Stream || kind == Kind::Check) {
        const std::string result = Text(document, "result");
        if (!result.empty() && result != "ok") {
            const std::string reason = Text(document, "reason");
            return reason.empty() ? result : reason;
        }
    }
    if (kind == Kind::CheckAll) {
        for (const json& r : Member(document, "results"))
            if (Text(r, "result") != "ok")
                return Text(r, "reason").empty() ? DriverName(r) + ": " + Text(r, "result") : Text(r, "reason");
    }
    return "";
}

std::string Count(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Sentence(std::string text)
{
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text + ".";
}

}  // namespace

PageVerdict VerdictOf(const std::vector<ReportSource>& sources)
{
    PageVerdict verdict;
    std::string failure;
    std::string failed;
    const Found* firstError = nullptr;
    const Found* firstWarning = nullptr;
    // With several runs, the one that found it is named.
    size_t streams = 0;
    for (const ReportSource& source : sources)
        streams += KindOf(source.document) == Kind::Stream ? 1 : 0;
    std::vector<std::vector<Found>> all;
    size_t run = 0;
    for (const ReportSource& source : sources) {
        std::string label;
        if (streams > 1 && KindOf(source.document) == Kind::Stream)
            label = DriverName(source.document) + " (run " + std::string(1, static_cast<char>('A' + std::min<size_t>(run++, 25))) + ")";
        all.push_back(FindingsOf(source.document, label));
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        if (failure.empty()) {
            failure = FailureOf(sources[i].document);
            failed = DriverName(sources[i].document);
        }
        for (const Found& f : all[i]) {
            if (f.severity == "error") {
                ++verdict.errors;
                firstError = firstError ? firstError : &f;
            } else if (f.severity == "warning") {
                ++verdict.warnings;
                firstWarning = firstWarning ? firstWarning : &f;
            } else {
                ++verdict.notes;
            }
        }
    }
    const bool doctor = !sources.empty() && KindOf(sources[0].document) == Kind::Doctor;
    const std::string subject = sources.empty()      ? "Nothing"
                                : sources.size() > 1 ? "Every driver on this page"
                                                     : DriverName(sources[0].document);
    if (!failure.empty()) {
        verdict.level = PageVerdict::Level::Error;
        verdict.sentence = "The run did not complete: " + Sentence(failure);
        verdict.next = firstError ? Sentence(firstError->fix)
                                  : "Run kestrova-cli doctor: it looks for the likeliest reason in the registry and on disk.";
    } else if (firstError) {
        verdict.level = PageVerdict::Level::Error;
        verdict.sentence = firstError->where + " has a fault" +
                           (verdict.errors > 1 ? " (" + Count(verdict.errors, "error", "errors") + ")" : std::string()) +
                           ": " + Sentence(firstError->message);
        verdict.next = Sentence(firstError->fix);
    } else if (firstWarning) {
        verdict.level = PageVerdict::Level::Warning;
        verdict.sentence = firstWarning->where + " works, with " +
                           Count(verdict.warnings, "warning", "warnings") + ": " + Sentence(firstWarning->message);
        verdict.next = Sentence(firstWarning->fix);
    } else {
        verdict.sentence = doctor ? "Every driver registration looks right: no fault found."
                                  : subject + " does what it claims: no fault found.";
        verdict.next = verdict.notes ? "Nothing to fix; the notes below describe habits of the driver."
                                     : "Nothing to fix.";
    }
    return verdict;
}

namespace {

const char* LevelName(PageVerdict::Level level)
{
    switch (level) {
    case PageVerdict::Level::Ok: return "ok";
    case PageVerdict::Level::Warning: return "warning";
    case PageVerdict::Level::Error: return "error";
    }
    return "ok";
}

constexpr const char* Style = R"(
:root { color-scheme: light; }
body { font: 15px/1.45 system-ui, "Segoe UI", sans-serif; margin: 0 auto; max-width: 60rem; padding: 1rem 1.25rem 3rem; color: #111; background: #fff; }
h1 { font-size: 1.45rem; margin: 0 0 .35rem; }
h2 { font-size: 1.2rem; margin: 2rem 0 .5rem; border-bottom: 1px solid #ccc; padding-bottom: .2rem; }
h3 { font-size: 1.05rem; margin: 1.4rem 0 .4rem; }
.verdict { border-left: .6rem solid; padding: .8rem 1rem; margin: .5rem 0 1rem; border-radius: .25rem; }
.verdict .word { font-weight: 700; text-transform: uppercase; letter-spacing: .04em; font-size: .85rem; }
.verdict.ok { border-color: #009E73; background: #e6f5f0; }
.verdict.warning { border-color: #E69F00; background: #fdf3dc; }
.verdict.error { border-color: #D55E00; background: #fbe7dc; }
.next { margin: .2rem 0 0; }
.tool, .privacy { color: #444; font-size: .85rem; margin: .2rem 0; }
table { border-collapse: collapse; margin: .4rem 0 1rem; }
th, td { text-align: left; vertical-align: top; padding: .25rem .6rem .25rem 0; border-bottom: 1px solid #e3e3e3; }
th { font-weight: 600; }
td.num { font-variant-numeric: tabular-nums; }
.sev { font-weight: 700; white-space: nowrap; }
.sev.error { color: #A33A00; } .sev.warning { color: #8A5D00; } .sev.note { color: #555; }
.changed { background: #fdf3dc; font-weight: 600; }
.changed::after { content: " \2190 changed"; font-weight: 400; color: #8A5D00; }
pre { background: #f6f6f6; padding: .6rem .8rem; overflow-x: auto; font: 12.5px/1.4 ui-monospace, Consolas, monospace; white-space: pre-wrap; }
figure.plot { margin: 1rem 0 1.5rem; break-inside: avoid; page-break-inside: avoid; }
figure.plot svg { width: 100%; height: auto; max-width: 720px; display: block; }
figcaption { font-size: .88rem; color: #333; max-width: 720px; }
svg text { font: 12px system-ui, "Segoe UI", sans-serif; fill: #222; }
svg text.label { font-weight: 600; }
svg text.mark { fill: #444; }
svg .frame { fill: none; stroke: #888; }
svg .grid { stroke: #e4e4e4; }
.grid-table td { text-align: center; min-width: 4.5rem; }
.cell-ok { background: #e6f5f0; } .cell-warning { background: #fdf3dc; } .cell-error { background: #fbe7dc; }
a { color: #0058a3; }
@media print {
  body { max-width: none; font-size: 11pt; }
  h2 { break-after: avoid; }
  .verdict { print-color-adjust: exact; -webkit-print-color-adjust: exact; }
  a { color: inherit; text-decoration: none; }
}
)";

void Findings(Page& page, const std::vector<Found>& findings, bool showWhere)
{
    page.html += "<h3>Findings</h3>\n";
    if (findings.empty()) {
        page.html += "<p>No findings.</p>\n";
        return;
    }
    page.html += "<table class='findings'><thead><tr><th>severity</th>" + std::string(showWhere ? "<th>where</th>" : "") +
                 "<th>finding</th><th>what to do</th></tr></thead><tbody>\n";
    for (const Found& f : findings) {
        page.html += "<tr><td class='sev " + page.shown(f.severity) + "'>" + page.shown(f.severity) + "</td>";
        if (showWhere)
            page.html += "<td>" + page.shown(f.where) + "</td>";
        page.html += "<td><code>" + page.shown(f.code) + "</code>: " + page.shown(Sentence(f.message)) + "</td><td>" +
                     page.shown(Sentence(f.fix)) + "</td></tr>\n";
    }
    page.html += "</tbody></table>\n";
}

void Row(Page& page, const std::string& name, const std::string& value)
{
    page.html += "<tr><th>" + Escape(name) + "</th><td>" + value + "</td></tr>\n";
}

std::optional<int64_t> VersionOf(const json& document)
{
    if (const std::optional<double> version = Number(Member(document, "answers"), "version"))
        return static_cast<int64_t>(*version);
    for (const json& call : Member(document, "calls"))
        if (Text(call, "call") == "getDriverVersion" && Number(call, "result"))
            return static_cast<int64_t>(*Number(call, "result"));
    return std::nullopt;
}

void Identity(Page& page, const json& document)
{
    const json& driver = Member(document, "driver");
    page.html += "<h3>Driver</h3>\n<table class='identity'><tbody>\n";
    Row(page, "name", page.shown(DriverName(document)));
    if (const std::optional<int64_t> version = VersionOf(document))
        Row(page, "version", std::to_string(*version));
    if (const std::optional<double> bitness = Number(document, "bitness"))
        Row(page, "bitness", std::to_string(static_cast<int>(*bitness)) + "-bit build of kestrova-cli, " +
                                 std::to_string(static_cast<int>(*bitness)) + "-bit registry view");
    if (driver.is_object()) {
        Row(page, "index", Number(driver, "index") ? std::to_string(static_cast<int>(*Number(driver, "index"))) : "");
        Row(page, "registry key", "<code>HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\" + page.shown(Text(driver, "key")) + "</code>");
        Row(page, "class id", "<code>" + page.shown(Text(driver, "clsid")) + "</code>");
        Row(page, "DLL", "<code>" + page.shown(Text(driver, "server")) + "</code>");
    }
    if (Member(document, "isolated").is_boolean())
        Row(page, "run", Member(document, "isolated").get<bool>() ? "in a child process of its own"
                                                                   : "in kestrova-cli's own process");
    const json& settings = Member(document, "settings");
    if (settings.is_object()) {
        std::string text;
        if (const auto buffer = Number(settings, "bufferSize"))
            text += Fixed(*buffer, 0) + " frames";
        if (const auto rate = Number(settings, "sampleRate"))
            text += " at " + Fixed(*rate, 0) + " Hz";
        if (const auto seconds = Number(settings, "seconds"))
            text += " for " + Fixed(*seconds, 1) + " s";
        text += "; inputs " + std::to_string(Member(settings, "inputs").size()) + ", outputs " +
                std::to_string(Member(settings, "outputs").size());
        Row(page, "settings", Escape(text));
    }
    const std::string result = Text(document, "result");
    if (!result.empty()) {
        const std::optional<double> code = Number(document, "exitCode");
        std::string said = result == "ok" ? "the run completed" : page.shown(result);
        if (!Text(document, "reason").empty())
            said += ": " + page.shown(Text(document, "reason"));
        if (code)
            said += " (exit code " + Fixed(*code, 0) + (*code == 9 ? ": an error was found" : "") + ")";
        Row(page, "result", said);
    }
    page.html += "</tbody></table>\n";
}

void ClassicText(Page& page, const ReportSource& source)
{
    std::string text = source.text;
    if (text.empty() && Member(source.document, "report").is_array())
        for (const json& line : Member(source.document, "report"))
            if (line.is_string())
                text += line.get<std::string>() + "\n";
    page.html += "<h3>Report</h3>\n";
    if (text.empty()) {
        page.html += "<p>The text report is not part of the JSON document; kestrova-cli writes it without --json.</p>\n";
        return;
    }
    page.html += "<pre>" + page.shown(text) + "</pre>\n";
}

void StreamSection(Page& page, const ReportSource& source, const std::string& id, bool withText)
{
    const json& document = source.document;
    Identity(page, document);
    Findings(page, FindingsOf(document), false);
    if (withText)
        ClassicText(page, source);
    page.html += StreamPlots(document, id);
}

void DoctorSection(Page& page, const ReportSource& source, const std::string& id)
{
    const json& document = source.document;
    page.html += "<h3>Registrations</h3>\n<p>Both registry views, as the " +
                 (Number(document, "bitness") ? Fixed(*Number(document, "bitness"), 0) : std::string("?")) +
                 "-bit doctor read them.</p>\n<table class='registrations'><thead><tr><th>view</th><th>name</th><th>key</th>"
                 "<th>class id</th><th>DLL</th><th>listed by</th><th>check</th></tr></thead><tbody>\n";
    for (const json& r : Member(document, "registrations")) {
        std::string listed;
        for (const json& view : Member(r, "listedBy"))
            if (view.is_number())
                listed += (listed.empty() ? "" : ", ") + Fixed(view.get<double>(), 0) + "-bit programs";
        const json& check = Member(r, "check");
        const std::string file = Text(r, "file").empty() ? Text(r, "server") : Text(r, "file");
        page.html += "<tr><td>" + (Number(r, "view") ? Fixed(*Number(r, "view"), 0) + "-bit" : std::string()) +
                     "</td><td>" + page.shown(Text(r, "name")) + "</td><td><code>" + page.shown(Text(r, "key")) +
                     "</code></td><td><code>" + page.shown(Text(r, "clsid")) + "</code></td><td><code>" + page.shown(file) +
                     "</code></td><td>" + (listed.empty() ? "no program" : Escape(listed)) + "</td><td>" +
                     (check.is_object() ? page.shown(Text(check, "result")) : "") +
                     (Member(r, "stream").is_object() ? "; stream: " + page.shown(Text(Member(r, "stream"), "result")) : "") +
                     "</td></tr>\n";
    }
    page.html += "</tbody></table>\n";
    Findings(page, FindingsOf(document), true);
    if (!source.text.empty())
        ClassicText(page, source);
    size_t n = 0;
    for (const json& r : Member(document, "registrations")) {
        const json& stream = Member(r, "stream");
        if (!stream.is_object())
            continue;
        page.html += "<h3>Stream run of " + page.shown(Text(r, "name")) + "</h3>\n";
        page.html += StreamPlots(stream, id + "-s" + std::to_string(++n));
    }
}

void CheckSection(Page& page, const ReportSource& source)
{
    Identity(page, source.document);
    ClassicText(page, source);
}

void CheckAllSection(Page& page, const ReportSource& source)
{
    page.html += "<table><thead><tr><th>index</th><th>name</th><th>result</th><th>reason</th></tr></thead><tbody>\n";
    for (const json& r : Member(source.document, "results"))
        page.html += "<tr><td>" + (Number(Member(r, "driver"), "index") ? Fixed(*Number(Member(r, "driver"), "index"), 0) : "") +
                     "</td><td>" + page.shown(DriverName(r)) + "</td><td>" + page.shown(Text(r, "result")) + "</td><td>" +
                     page.shown(Text(r, "reason")) + "</td></tr>\n";
    page.html += "</tbody></table>\n";
}

void RawDocument(Page& page, const json& document)
{
    std::string text = document.dump(2, ' ', false, json::error_handler_t::replace);
    constexpr size_t Kept = 64 * 1024;
    if (text.size() > Kept)
        text = text.substr(0, Kept) + "\n... (cut at 64 KB)";
    page.html += "<details><summary>The document as JSON</summary><pre>" + page.shown(text) + "</pre></details>\n";
}

// The matrix's grid, when its cells carry their settings as a stream document does.
void MatrixSection(Page& page, const ReportSource& source, const std::string& id)
{
    const json& cells = Member(source.document, "cells");
    std::set<double> rates;
    std::set<double> buffers;
    const auto settingOf = [](const json& cell, const char* key, const char* flat) {
        const std::optional<double> nested = Number(Member(cell, "settings"), key);
        return nested ? nested : Number(cell, flat);
    };
    for (const json& cell : cells) {
        const auto rate = settingOf(cell, "sampleRate", "rate");
        const auto buffer = settingOf(cell, "bufferSize", "buffer");
        if (rate && buffer) {
            rates.insert(*rate);
            buffers.insert(*buffer);
        }
    }
    if (!cells.is_array() || rates.empty()) {
        page.html += "<p>This page does not know the shape of this matrix document; it is shown as it is.</p>\n";
        RawDocument(page, source.document);
        return;
    }
    page.html += "<h3>Every setting</h3>\n<table class='grid-table'><thead><tr><th>buffer \\ rate</th>";
    for (double rate : rates)
        page.html += "<th>" + Fixed(rate, 0) + " Hz</th>";
    page.html += "</tr></thead><tbody>\n";
    for (double buffer : buffers) {
        page.html += "<tr><th>" + Fixed(buffer, 0) + "</th>";
        for (double rate : rates) {
            std::string cellHtml = "<td>-</td>";
            for (size_t i = 0; i < cells.size(); ++i) {
                const json& cell = cells[i];
                if (settingOf(cell, "sampleRate", "rate") != rate || settingOf(cell, "bufferSize", "buffer") != buffer)
                    continue;
                const PageVerdict v = VerdictOf({ReportSource{cell, "", ""}});
                const std::optional<double> difference = Number(Member(cell, "loopback"), "differenceSamples");
                const std::string word = Text(cell, "result").empty() ? LevelName(v.level) : Text(cell, "result");
                cellHtml = "<td class='cell-" + std::string(LevelName(v.level)) + "'><a href='#" + id + "-c" +
                           std::to_string(i) + "'>" + page.shown(word) + "</a>" +
                           (difference ? "<br/>" + SignedFixed(*difference, 1) + " samples" : "") + "</td>";
            }
            page.html += cellHtml;
        }
        page.html += "</tr>\n";
    }
    page.html += "</tbody></table>\n<p>Each cell: the run's result and, with a loop, the measured round trip less the "
                 "reported latency (the correction a host adds). A click shows the cell's plots below.</p>\n";
    for (size_t i = 0; i < cells.size(); ++i) {
        const json& cell = cells[i];
        page.html += "<section id='" + id + "-c" + std::to_string(i) + "'><h3>" +
                     Fixed(settingOf(cell, "sampleRate", "rate").value_or(0), 0) + " Hz, " +
                     Fixed(settingOf(cell, "bufferSize", "buffer").value_or(0), 0) + " frames</h3>\n";
        Findings(page, FindingsOf(cell), false);
        page.html += StreamPlots(cell, id + "-c" + std::to_string(i));
        page.html += "</section>\n";
    }
}

// Figures of two or more stream runs side by side, each against the first.
struct Compared {
    const char* name;
    int decimals;
    double tolerance;  // a change beyond it is marked, or beyond `relative` of run A's figure
    double relative;
    std::optional<double> (*read)(const json& document);
};

std::optional<double> ReportedLatency(const json& document)
{
    if (const auto reported = Number(Member(document, "loopback"), "reportedSamples"))
        return reported;
    const json& latencies = Member(document, "latencies");
    for (const char* when : {"afterOutputReady", "afterBuffers", "beforeBuffers"}) {
        const json& pair = Member(latencies, when);
        if (Number(pair, "input") && Number(pair, "output"))
            return *Number(pair, "input") + *Number(pair, "output");
    }
    return std::nullopt;
}

const Compared ComparedFigures[] = {
    {"buffer size (frames)", 0, 0.5, 0, [](const json& d) { return Number(Member(d, "settings"), "bufferSize"); }},
    {"sample rate (Hz)", 0, 0.5, 0, [](const json& d) { return Number(Member(d, "settings"), "sampleRate"); }},
    {"callbacks", 0, 1e18, 0, [](const json& d) { return Number(Member(d, "callbacks"), "count"); }},
    {"median gap (ms)", 3, 0.02, 0.05, [](const json& d) {
         const auto us = Number(Member(d, "period"), "medianUs");
         return us ? std::optional<double>(*us / 1000) : std::nullopt;
     }},
    {"longest gap (ms)", 3, 1e18, 0, [](const json& d) {
         const auto us = Number(Member(d, "period"), "maxUs");
         return us ? std::optional<double>(*us / 1000) : std::nullopt;
     }},
    {"late callbacks", 0, 1e18, 0, [](const json& d) { return Number(Member(d, "period"), "lateCount"); }},
    {"clock (ppm)", 1, 50, 0, [](const json& d) { return Number(Member(d, "clock"), "ppm"); }},
    {"reported latency, in + out (samples)", 0, 0.5, 0, ReportedLatency},
    {"measured round trip (samples)", 2, 0.5, 0, [](const json& d) { return Number(Member(d, "loopback"), "measuredSamples"); }},
    {"measured round trip (ms)", 3, 1e18, 0, [](const json& d) { return Number(Member(d, "loopback"), "measuredMs"); }},
    {"measured less reported (samples)", 2, 0.5, 0, [](const json& d) { return Number(Member(d, "loopback"), "differenceSamples"); }},
    {"dropouts", 0, 0.5, 0, [](const json& d) { return Number(Member(d, "loopback"), "dropoutCount"); }},
};

size_t Comparison(Page& page, const std::vector<ReportSource>& sources, const std::vector<size_t>& streams)
{
    size_t changes = 0;
    std::string table = "<table class='comparison'><thead><tr><th>figure</th>";
    for (size_t k = 0; k < streams.size(); ++k)
        table += "<th><a href='#doc" + std::to_string(streams[k] + 1) + "'>run " + std::string(1, static_cast<char>('A' + k)) +
                 "</a>: " + page.shown(DriverName(sources[streams[k]].document)) + "</th>";
    table += "</tr></thead><tbody>\n";
    table += "<tr><th>result</th>";
    for (size_t k : streams)
        table += "<td>" + page.shown(Text(sources[k].document, "result")) + "</td>";
    table += "</tr>\n";
    for (const Compared& figure : ComparedFigures) {
        std::vector<std::optional<double>> values;
        bool any = false;
        for (size_t k : streams) {
            values.push_back(figure.read(sources[k].document));
            any = any || values.back().has_value();
        }
        if (!any)
            continue;
        table += "<tr><th>" + Escape(figure.name) + "</th>";
        for (size_t k = 0; k < values.size(); ++k) {
            const bool changed = k > 0 && (values[k].has_value() != values[0].has_value() ||
                                           (values[k] && std::abs(*values[k] - *values[0]) >
                                                            std::max(figure.tolerance, figure.relative * std::abs(*values[0]))));
            changes += changed ? 1 : 0;
            std::string text = values[k] ? Fixed(*values[k], figure.decimals) : "-";
            if (changed && values[k] && values[0])
                text += " (" + SignedFixed(*values[k] - *values[0], figure.decimals) + ")";
            table += "<td class='num" + std::string(changed ? " changed" : "") + "'>" + text + "</td>";
        }
        table += "</tr>\n";
    }
    // Findings by code: which appeared, which went.
    std::set<std::string> first;
    for (const Found& f : FindingsOf(sources[streams[0]].document))
        first.insert(f.code);
    table += "<tr><th>findings</th>";
    for (size_t k = 0; k < streams.size(); ++k) {
        std::set<std::string> codes;
        for (const Found& f : FindingsOf(sources[streams[k]].document))
            codes.insert(f.severity + " " + f.code);
        std::set<std::string> plain;
        for (const Found& f : FindingsOf(sources[streams[k]].document))
            plain.insert(f.code);
        std::string text;
        for (const std::string& code : codes)
            text += (text.empty() ? "" : "<br/>") + page.shown(code);
        if (k > 0) {
            std::string appeared;
            std::string went;
            for (const std::string& code : plain)
                if (!first.count(code))
                    appeared += (appeared.empty() ? "" : ", ") + code;
            for (const std::string& code : first)
                if (!plain.count(code))
                    went += (went.empty() ? "" : ", ") + code;
            if (!appeared.empty())
                text += "<br/><strong>appeared:</strong> " + page.shown(appeared);
            if (!went.empty())
                text += "<br/><strong>went:</strong> " + page.shown(went);
            if (!appeared.empty() || !went.empty())
                ++changes;
            table += "<td class='" + std::string(!appeared.empty() || !went.empty() ? "changed" : "") + "'>" +
                     (text.empty() ? "none" : text) + "</td>";
        } else {
            table += "<td>" + (text.empty() ? "none" : text) + "</td>";
        }
    }
    table += "</tr>\n</tbody></table>\n";
    page.html += "<h2 id='comparison'>The runs side by side</h2>\n<p>" +
                 (changes == 0 ? std::string("Nothing changed beyond the runs' own spread.")
                               : Count(changes, "change", "changes") + " against run A, marked.") +
                 " Each figure is compared with run A's; a mark means it moved by more than a run's usual spread "
                 "(half a sample for latencies, 50 ppm for the clock, 5 % for the median gap); late callbacks and the "
                 "longest gap follow the machine's load as much as the driver, and are never marked.</p>\n" +
                 table;
    return changes;
}

std::string Contents(const std::vector<ReportSource>& sources, const ReportOptions& options)
{
    std::set<std::string> kinds;
    for (const ReportSource& source : sources) {
        switch (KindOf(source.document)) {
        case Kind::Stream: kinds.insert("stream runs (timing of every callback, binned; the clock; the loop)"); break;
        case Kind::Doctor: kinds.insert("the doctor's look at both registry views and the DLLs they name"); break;
        case Kind::Check: case Kind::CheckAll: kinds.insert("the driver's answers to a check"); break;
        case Kind::Matrix: kinds.insert("a matrix of stream runs"); break;
        case Kind::Unknown: kinds.insert("a document of another kind"); break;
        }
    }
    std::string list;
    for (const std::string& kind : kinds)
        list += (list.empty() ? "" : "; ") + kind;
    return "This page holds " + list + ", as kestrova-cli wrote them: driver names, registry keys, class ids and DLL paths. "
           "User names in paths are replaced by \xE2\x80\xA6; " +
           (options.host ? "the computer's name is included, as asked: " + *options.host + "."
                         : std::string("the computer's name is left out (--include-host adds it).")) +
           " Nothing else about the computer or its user is on the page.";
}

}  // namespace

std::string ReportPage(const std::vector<ReportSource>& sources, const ReportOptions& options)
{
    Page page{options, ""};
    const PageVerdict verdict = VerdictOf(sources);
    const std::string title = sources.empty() ? "Kestrova report" : "Kestrova report: " + DriverName(sources[0].document);
    page.html = "<!DOCTYPE html>\n<html lang='en'>\n<head>\n<meta charset='utf-8'/>\n"
                "<meta name='viewport' content='width=device-width, initial-scale=1'/>\n<title>" +
                page.shown(title) + "</title>\n<style>" + Style + "</style>\n</head>\n<body>\n<header>\n";
    page.html += "<p class='tool'>Kestrova report, made by " + Escape(options.generator) + "</p>\n";
    page.html += "<section id='verdict' class='verdict " + std::string(LevelName(verdict.level)) + "' data-level='" +
                 LevelName(verdict.level) + "' data-errors='" + std::to_string(verdict.errors) + "' data-warnings='" +
                 std::to_string(verdict.warnings) + "' data-notes='" + std::to_string(verdict.notes) + "'>\n";
    const char* word = verdict.level == PageVerdict::Level::Ok        ? "Passed"
                       : verdict.level == PageVerdict::Level::Warning ? "Works, with warnings"
                                                                  : "Fault found";
    page.html += "<p class='word'>" + std::string(word) + "</p>\n<h1>" + page.shown(verdict.sentence) + "</h1>\n";
    page.html += "<p class='next'><strong>What to do next:</strong> " + page.shown(verdict.next) + "</p>\n";
    if (verdict.errors + verdict.warnings + verdict.notes > 0)
        page.html += "<p class='next'>" + Count(verdict.errors, "error", "errors") + ", " +
                     Count(verdict.warnings, "warning", "warnings") + ", " + Count(verdict.notes, "note", "notes") +
                     " in all.</p>\n";
    page.html += "</section>\n<p class='privacy'>" + Escape(Contents(sources, options)) + "</p>\n</header>\n<main>\n";

    std::vector<size_t> streams;
    for (size_t i = 0; i < sources.size(); ++i)
        if (KindOf(sources[i].document) == Kind::Stream)
            streams.push_back(i);
    if (streams.size() >= 2)
        Comparison(page, sources, streams);

    for (size_t i = 0; i < sources.size(); ++i) {
        const ReportSource& source = sources[i];
        const std::string id = "doc" + std::to_string(i + 1);
        const Kind kind = KindOf(source.document);
        std::string heading;
        switch (kind) {
        case Kind::Stream: heading = "Stream run of " + DriverName(source.document); break;
        case Kind::Doctor: heading = "Doctor"; break;
        case Kind::Check: heading = "Check of " + DriverName(source.document); break;
        case Kind::CheckAll: heading = "Check of every listed driver"; break;
        case Kind::Matrix: heading = "Matrix of " + DriverName(source.document); break;
        case Kind::Unknown: heading = "A document of command '" + Text(source.document, "command") + "'"; break;
        }
        if (streams.size() >= 2 && kind == Kind::Stream) {
            const size_t k = static_cast<size_t>(std::find(streams.begin(), streams.end(), i) - streams.begin());
            heading = "Run " + std::string(1, static_cast<char>('A' + std::min<size_t>(k, 25))) + ": " + heading;
        }
        page.html += "<section class='document' id='" + id + "'>\n<h2>" + page.shown(heading) + "</h2>\n";
        if (!source.name.empty())
            page.html += "<p class='tool'>From " + page.shown(source.name) + "</p>\n";
        switch (kind) {
        case Kind::Stream: StreamSection(page, source, id, true); break;
        case Kind::Doctor: DoctorSection(page, source, id); break;
        case Kind::Check: CheckSection(page, source); break;
        case Kind::CheckAll: CheckAllSection(page, source); break;
        case Kind::Matrix: MatrixSection(page, source, id); break;
        case Kind::Unknown:
            page.html += "<p>This page does not know documents of this kind; it is shown as it is.</p>\n";
            RawDocument(page, source.document);
            break;
        }
        page.html += "</section>\n";
    }
    page.html += "</main>\n</body>\n</html>\n";
    return page.html;
}
