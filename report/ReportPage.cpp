/*
 * Builds one self-contained HTML report page from one or more JSON documents written by
 * kestrova-cli. ReportPage sorts each source by kind with KindOf and computes a page-wide verdict
 * with VerdictOf from the sources' failures and findings. It then writes a header holding that
 * verdict and a privacy note. With two or more stream runs it adds a side-by-side Comparison, and
 * then writes one section per source, chosen by kind. All HTML builds up in a single Page, whose
 * shown() escapes and redacts text taken from documents, while fixed text built here goes in raw
 * or through Escape. Section ids such as "doc1", "doc1-c0" and "doc1-s1" tie the comparison links
 * and the matrix grid to the sections and plots further down.
 */
#include "report/ReportPage.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "report/Html.h"
#include "report/StreamPlots.h"

using nlohmann::json;

namespace {

// Every text of a document goes out through shown(): escaped, paths redacted.
struct Page {
    // The options outlive the Page; of them, shown() reads only `host`.
    const ReportOptions& options;
    // The whole page, appended to in document order by every section writer and returned as is by
    // ReportPage.
    std::string html;

    // A host in the options means the computer's name was asked for, so \\HOST\share paths keep
    // their host only then.
    std::string shown(std::string_view text) const { return Shown(text, options.host.has_value()); }
    // Parts are inserted as they are, so any text that comes from a document must pass through
    // shown() before it reaches here.
    void put(std::string_view format, std::initializer_list<std::string_view> parts = {}) { Put(html, format, parts); }
};

// A matrix cell's stream document: under "stream", or the cell itself.
const json& RunOf(const json& cell)
{
    // A matrix cell either wraps its run under "stream" or is the run itself; a "stream" member
    // that is not an object falls back to the cell.
    const json& run = Member(cell, "stream");
    return run.is_object() ? run : cell;
}

// Any value that is not a string reads as empty, so callers test for an empty string rather than
// for presence.
std::string Text(const json& object, const char* key)
{
    const json& value = Member(object, key);
    return value.is_string() ? value.get<std::string>() : "";
}

// Integers and floats both come out as double; a string such as "48000" is not a number here and
// gives nullopt.
std::optional<double> Number(const json& object, const char* key)
{
    const json& value = Member(object, key);
    if (value.is_number())
        return value.get<double>();
    return std::nullopt;
}

// A whole number of the document as text; `otherwise` when absent.
std::string Whole(const json& object, const char* key, const char* otherwise = "")
{
    const std::optional<double> value = Number(object, key);
    // Goes through Fixed with no decimals, so a stored 48000.0 shows as "48000"; callers pass "?"
    // as `otherwise` where a blank cell would mislead.
    return value ? Fixed(*value, 0).str() : otherwise;
}

// Check is a single driver's check, CheckAll a check of every listed driver, and Matrix a grid of
// stream runs, as KindOf maps them.
enum class Kind { Stream, Doctor, Check, CheckAll, Matrix, Unknown };

Kind KindOf(const json& document)
{
    // A "command" member decides first, and only "stream" and "stream-matrix" are known, so any
    // other non-empty command is Unknown even when the document also has registrations or results.
    // Without a command the shape decides, in this order: a registrations array means doctor, a
    // results array check-all, and a cycle string a single check.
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
    // Prefers the driver object's name, then the query the run was started with, then a generic
    // phrase. It feeds headings, verdict sentences and the `where` of findings.
    const std::string name = Text(Member(document, "driver"), "name");
    if (!name.empty())
        return name;
    const std::string query = Text(document, "query");
    return query.empty() ? "the driver" : query;
}

// A document's findings with where they came from.
struct Found {
    // VerdictOf compares severity with "error" and "warning" only; any other value, empty
    // included, is tallied as a note.
    std::string severity;
    std::string code;
    std::string message;
    std::string fix;
    std::string where;  // the driver or registration
};

// Only stream, doctor and matrix documents yield findings, so checks and unknown kinds give an
// empty list. A non-empty label replaces the driver name as `where`, which is how VerdictOf tells
// several stream runs of one driver apart.
std::vector<Found> FindingsOf(const json& document, const std::string& label = "")
{
    std::vector<Found> found;
    // Skips anything that is not an array, so a run without findings adds nothing; a finding's
    // missing strings become empty.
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
            take(Member(r, "findings"), Cat("{} ({}-bit view)", {Text(r, "name"), Whole(r, "view", "?")}));
        break;
    case Kind::Matrix:
        // The findings of every cell are pooled under one name, so which cell a finding came from
        // is not kept here.
        for (const json& cell : Member(document, "cells"))
            take(Member(RunOf(cell), "findings"), label.empty() ? DriverName(document) : label);
        break;
    default: break;
    }
    return found;
}

// A run that did not complete, as its document says: empty when it did.
std::string FailureOf(const json& document)
{
    // Only stream and single-check documents are read for a top-level result. A missing result
    // counts as completed, and any value other than "ok" counts as a failure. It is described by
    // its reason when one is given, else by the result word itself.
    const Kind kind = KindOf(document);
    if (kind == Kind::Stream || kind == Kind::Check) {
        const std::string result = Text(document, "result");
        if (!result.empty() && result != "ok") {
            const std::string reason = Text(document, "reason");
            return reason.empty() ? result : reason;
        }
    }
    if (kind == Kind::CheckAll) {
        // The first entry whose result is not "ok" decides: a driver "Foo" with result "timeout"
        // and no reason gives "Foo: timeout".
        for (const json& r : Member(document, "results"))
            if (Text(r, "result") != "ok")
                return Text(r, "reason").empty() ? Cat("{}: {}", {DriverName(r), Text(r, "result")}) : Text(r, "reason");
    }
    return "";
}

std::string Count(size_t n, const char* one, const char* many)
{
    // Count(1, "error", "errors") gives "1 error" and Count(3, ...) gives "3 errors"; zero takes
    // the plural, as in "0 errors".
    return Cat("{} {}", {Fixed(static_cast<double>(n), 0), n == 1 ? one : many});
}

std::string Sentence(std::string text)
{
    // Trailing dots and spaces are stripped so that a message ending in "." gets exactly one:
    // "buffer too small. " becomes "Buffer too small.".
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    // A call's name (getLatencies, createBuffers) keeps its case.
    const std::string_view first = std::string_view(text).substr(0, text.find(' '));
    // A capital anywhere in the first word marks it as a call's name, so "getLatencies failed"
    // keeps its lower-case start while "no reply" becomes "No reply."; only ASCII a to z are
    // raised.
    const bool name = std::any_of(first.begin(), first.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z' && !name)
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text + ".";
}

std::string RunName(size_t k)
{
    // Run 0 is "A" and run 1 is "B"; from the 26th run on, every run reads "Z".
    return std::string(1, static_cast<char>('A' + std::min<size_t>(k, 25)));
}

}  // namespace

// The headline follows a strict precedence: a run that did not complete comes before any error, an
// error before a warning, and a warning before a clean page. MatrixSection also calls this with a
// single source to colour each cell.
PageVerdict VerdictOf(const std::vector<ReportSource>& sources)
{
    PageVerdict verdict;
    std::string failure;
    const Found* firstError = nullptr;
    const Found* firstWarning = nullptr;
    // With several runs, the one that found it is named.
    size_t streams = 0;
    for (const ReportSource& source : sources)
        streams += KindOf(source.document) == Kind::Stream ? 1 : 0;
    // `all` is fully built before the loop below takes pointers into it, and it is not changed
    // afterwards, so firstError and firstWarning stay valid.
    std::vector<std::vector<Found>> all;
    size_t run = 0;
    for (const ReportSource& source : sources) {
        std::string label;
        // Runs are lettered in source order among stream documents only: sources doctor, stream,
        // stream give "Foo (run A)" and "Foo (run B)". These are the same letters that Comparison
        // and the section headings use.
        if (streams > 1 && KindOf(source.document) == Kind::Stream)
            label = Cat("{} (run {})", {DriverName(source.document), RunName(run++)});
        all.push_back(FindingsOf(source.document, label));
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        // Only the first failure in source order is kept, but findings are still counted across
        // every source.
        if (failure.empty())
            failure = FailureOf(sources[i].document);
        for (const Found& f : all[i]) {
            if (f.severity == "error") {
                ++verdict.errors;
                // The headline quotes the first error in source order, not the most frequent one.
                firstError = firstError ? firstError : &f;
            } else if (f.severity == "warning") {
                ++verdict.warnings;
                firstWarning = firstWarning ? firstWarning : &f;
            } else {
                ++verdict.notes;
            }
        }
    }
    // Only the first source's kind chooses the doctor wording of a clean verdict.
    const bool doctor = !sources.empty() && KindOf(sources[0].document) == Kind::Doctor;
    // This is used only by the clean verdict: "Nothing" with no sources, a collective phrase with
    // several, and otherwise the driver's name.
    const std::string subject = sources.empty()      ? "Nothing"
                                : sources.size() > 1 ? "Every driver on this page"
                                                     : DriverName(sources[0].document);
    if (!failure.empty()) {
        verdict.level = PageVerdict::Level::Error;
        verdict.sentence = "The run did not complete: " + Sentence(failure);
        // A failure that also has an error suggests that error's fix; without one, the doctor
        // command is suggested instead.
        verdict.next = firstError ? Sentence(firstError->fix)
                                  : "Run kestrova-cli doctor: it looks for the likeliest reason in the registry and on disk.";
    } else if (firstError) {
        verdict.level = PageVerdict::Level::Error;
        // With 3 errors, the first from "Foo" saying "no buffers", this reads "Foo has a fault (3
        // errors): No buffers."; with a single error the count in brackets is left out.
        verdict.sentence = Cat("{} has a fault{}: {}", {firstError->where,
                                                        verdict.errors > 1 ? Cat(" ({})", {Count(verdict.errors, "error", "errors")}) : std::string(),
                                                        Sentence(firstError->message)});
        verdict.next = Sentence(firstError->fix);
    } else if (firstWarning) {
        verdict.level = PageVerdict::Level::Warning;
        // The warning count is always given, even for one: "Foo works, with 1 warning: Clock
        // drifts."
        verdict.sentence = Cat("{} works, with {}: {}", {firstWarning->where, Count(verdict.warnings, "warning", "warnings"),
                                                          Sentence(firstWarning->message)});
        verdict.next = Sentence(firstWarning->fix);
    } else {
        verdict.sentence = doctor ? "Every driver registration looks right: no fault found."
                                  : subject + " does what it claims: no fault found.";
        // Notes alone never change the level; they only change the advice line.
        verdict.next = verdict.notes ? "Nothing to fix; the notes below describe habits of the driver."
                                     : "Nothing to fix.";
    }
    return verdict;
}

namespace {

const char* LevelName(PageVerdict::Level level)
{
    // The returned word doubles as a CSS class suffix (.verdict.ok, .cell-warning) and as the
    // data-level value. The trailing return covers a value outside the three enumerators.
    switch (level) {
    case PageVerdict::Level::Ok: return "ok";
    case PageVerdict::Level::Warning: return "warning";
    case PageVerdict::Level::Error: return "error";
    }
    return "ok";
}

// Embedded in the head so the page needs no other file. Its class names match those the section
// writers emit, and the print rules keep the verdict colours on paper.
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
td code { overflow-wrap: anywhere; }
.registrations { font-size: .85rem; }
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

// Writes a table of findings, or a plain line when there are none. showWhere adds a column naming
// the driver or registration, which the doctor needs because its findings span several
// registrations.
void Findings(Page& page, const std::vector<Found>& findings, bool showWhere)
{
    page.put("<h3>Findings</h3>\n");
    if (findings.empty()) {
        page.put("<p>No findings.</p>\n");
        return;
    }
    page.put("<table class='findings'><thead><tr><th>severity</th>{}<th>finding</th><th>what to do</th></tr></thead><tbody>\n",
             {showWhere ? "<th>where</th>" : ""});
    for (const Found& f : findings) {
        // The shown severity is also the cell's class, so "error", "warning" and "note" pick up
        // the .sev colours from Style.
        const std::string severity = page.shown(f.severity);
        page.put("<tr><td class='sev {}'>{}</td>", {severity, severity});
        if (showWhere)
            page.put("<td>{}</td>", {page.shown(f.where)});
        page.put("<td><code>{}</code>: {}</td><td>{}</td></tr>\n",
                 {page.shown(f.code), page.shown(Sentence(f.message)), page.shown(Sentence(f.fix))});
    }
    page.put("</tbody></table>\n");
}

// A row of a two-column table; `value` is HTML already.
void Row(Page& page, std::string_view name, std::string_view value)
{
    // `name` goes in unescaped, and every caller passes a literal for it.
    page.put("<tr><th>{}</th><td>{}</td></tr>\n", {name, value});
}

// The check's answers.version wins; otherwise the first getDriverVersion call with a numeric
// result is used. Either one is cut to a whole number toward zero.
std::optional<int64_t> VersionOf(const json& document)
{
    if (const std::optional<double> version = Number(Member(document, "answers"), "version"))
        return static_cast<int64_t>(*version);
    for (const json& call : Member(document, "calls"))
        if (Text(call, "call") == "getDriverVersion" && Number(call, "result"))
            return static_cast<int64_t>(*Number(call, "result"));
    return std::nullopt;
}

// Builds the driver table of a stream or check document. Each row appears only when its data is
// present, and the four registry rows appear together only when a driver object exists.
void Identity(Page& page, const json& document)
{
    const json& driver = Member(document, "driver");
    page.put("<h3>Driver</h3>\n<table class='identity'><tbody>\n");
    Row(page, "name", page.shown(DriverName(document)));
    if (const std::optional<int64_t> version = VersionOf(document))
        Row(page, "version", Fixed(static_cast<double>(*version), 0));
    if (Number(document, "bitness")) {
        const std::string bits = Whole(document, "bitness");
        // The build and the registry view share one bitness, so one number fills both holes: 64
        // reads "64-bit build of kestrova-cli, 64-bit registry view".
        Row(page, "bitness", Cat("{}-bit build of kestrova-cli, {}-bit registry view", {bits, bits}));
    }
    if (driver.is_object()) {
        Row(page, "index", Whole(driver, "index"));
        Row(page, "registry key", Cat("<code>HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\{}</code>", {page.shown(Text(driver, "key"))}));
        Row(page, "class id", Cat("<code>{}</code>", {page.shown(Text(driver, "clsid"))}));
        Row(page, "DLL", Cat("<code>{}</code>", {page.shown(Text(driver, "server"))}));
    }
    if (Member(document, "isolated").is_boolean())
        Row(page, "run", Member(document, "isolated").get<bool>() ? "in a child process of its own"
                                                                   : "in kestrova-cli's own process");
    const json& settings = Member(document, "settings");
    if (settings.is_object()) {
        // This is built from numbers and fixed words only, so Escape is enough here. For example,
        // 256 frames, 48000 Hz, 10 s, two inputs and two outputs read "256 frames at 48000 Hz for
        // 10.0 s; inputs 2, outputs 2".
        std::string text;
        if (Number(settings, "bufferSize"))
            Put(text, "{} frames", {Whole(settings, "bufferSize")});
        if (Number(settings, "sampleRate"))
            Put(text, " at {} Hz", {Whole(settings, "sampleRate")});
        if (const auto seconds = Number(settings, "seconds"))
            Put(text, " for {} s", {Fixed(*seconds, 1)});
        Put(text, "; inputs {}, outputs {}",
            {Fixed(static_cast<double>(Member(settings, "inputs").size()), 0),
             Fixed(static_cast<double>(Member(settings, "outputs").size()), 0)});
        Row(page, "settings", Escape(text));
    }
    const std::string result = Text(document, "result");
    if (!result.empty()) {
        const std::optional<double> code = Number(document, "exitCode");
        // A result of "ok" is reworded, while any other result and the reason come from the
        // document and are shown.
        std::string said = result == "ok" ? "the run completed" : page.shown(result);
        if (!Text(document, "reason").empty())
            Put(said, ": {}", {page.shown(Text(document, "reason"))});
        if (code)
            Put(said, " (exit code {}{})", {Fixed(*code, 0), *code == 9 ? ": an error was found" : ""});
        Row(page, "result", said);
    }
    page.put("</tbody></table>\n");
}

void ClassicText(Page& page, const ReportSource& source)
{
    // The source's own text is used when given; otherwise each string of the document's "report"
    // array becomes one line, and non-string entries are dropped.
    std::string text = source.text;
    if (text.empty() && Member(source.document, "report").is_array())
        for (const json& line : Member(source.document, "report"))
            if (line.is_string())
                Put(text, "{}\n", {line.get<std::string>()});
    page.put("<h3>Report</h3>\n");
    if (text.empty())
        page.put("<p>The text report is not part of the JSON document; kestrova-cli writes it without --json.</p>\n");
    else
        page.put("<pre>{}</pre>\n", {page.shown(text)});
}

void StreamSection(Page& page, const ReportSource& source, const std::string& id)
{
    // The order is identity, then findings without a where column (one driver only), then the text
    // report, then plots that carry the section id.
    Identity(page, source.document);
    Findings(page, FindingsOf(source.document), false);
    ClassicText(page, source);
    page.html += StreamPlots(source.document, id);
}

void DoctorSection(Page& page, const ReportSource& source, const std::string& id)
{
    const json& document = source.document;
    // Doctor findings come from several registrations, so the where column is shown.
    Findings(page, FindingsOf(document), true);
    // The heading text cites the doctor's own bitness, or "?" when the document lacks it.
    page.put("<h3>Registrations</h3>\n<p>Both registry views, as the {}-bit doctor read them.</p>\n"
             "<table class='registrations'><thead><tr><th>view</th><th>name</th><th>key</th><th>class id</th><th>DLL</th>"
             "<th>listed by</th><th>check</th></tr></thead><tbody>\n",
             {Whole(document, "bitness", "?")});
    for (const json& r : Member(document, "registrations")) {
        std::string listed;
        // listedBy holds views as numbers: [32, 64] reads "32-bit programs, 64-bit programs",
        // non-numbers are skipped, and an empty list later reads "no program".
        for (const json& view : Member(r, "listedBy"))
            if (view.is_number())
                Put(listed, listed.empty() ? "{}-bit programs" : ", {}-bit programs", {Fixed(view.get<double>(), 0)});
        const json& check = Member(r, "check");
        const json& stream = Member(r, "stream");
        // The "file" member is preferred, and the registered "server" path is shown only when
        // "file" is empty.
        const std::string file = Text(r, "file").empty() ? Text(r, "server") : Text(r, "file");
        // Holds the check's result, with the stream run's result appended after "; stream:" when
        // the registration was also streamed.
        std::string checked = check.is_object() ? page.shown(Text(check, "result")) : "";
        if (stream.is_object())
            Put(checked, "; stream: {}", {page.shown(Text(stream, "result"))});
        page.put("<tr><td>{}-bit</td><td>{}</td><td><code>{}</code></td><td><code>{}</code></td><td><code>{}</code></td>"
                 "<td>{}</td><td>{}</td></tr>\n",
                 {Whole(r, "view", "?"), page.shown(Text(r, "name")), page.shown(Text(r, "key")), page.shown(Text(r, "clsid")),
                  page.shown(file), listed.empty() ? "no program" : listed, checked});
    }
    page.put("</tbody></table>\n");
    // Unlike a stream section, the doctor shows a text report only when the source brought one,
    // never rebuilt from a report array.
    if (!source.text.empty())
        ClassicText(page, source);
    size_t n = 0;
    for (const json& r : Member(document, "registrations")) {
        const json& stream = Member(r, "stream");
        if (!stream.is_object())
            continue;
        page.put("<h3>Stream run of {}</h3>\n", {page.shown(Text(r, "name"))});
        // Streamed registrations are numbered from 1 in order, so in section doc2 their plots get
        // the ids doc2-s1, doc2-s2 and so on.
        page.html += StreamPlots(stream, Cat("{}-s{}", {id, Fixed(static_cast<double>(++n), 0)}));
    }
}

void CheckAllSection(Page& page, const ReportSource& source)
{
    // One row per entry of "results"; the index comes from each entry's own driver object.
    page.put("<table><thead><tr><th>index</th><th>name</th><th>result</th><th>reason</th></tr></thead><tbody>\n");
    for (const json& r : Member(source.document, "results"))
        page.put("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
                 {Whole(Member(r, "driver"), "index"), page.shown(DriverName(r)), page.shown(Text(r, "result")),
                  page.shown(Text(r, "reason"))});
    page.put("</tbody></table>\n");
}

void RawDocument(Page& page, const json& document)
{
    // Indent 2, no forced ASCII, and invalid UTF-8 replaced rather than thrown, so a broken string
    // cannot stop the page.
    std::string text = document.dump(2, ' ', false, json::error_handler_t::replace);
    constexpr size_t Kept = 64 * 1024;
    // The cut falls at 65536 bytes and may land mid-character; Shown turns such a broken sequence
    // into U+FFFD.
    if (text.size() > Kept)
        text = text.substr(0, Kept) + "\n... (cut at 64 KB)";
    page.put("<details><summary>The document as JSON</summary><pre>{}</pre></details>\n", {page.shown(text)});
}

// A cell's setting, as a stream document holds it or flat.
std::optional<double> SettingOf(const json& cell, const char* key, const char* flat)
{
    // Looks in three places in order: the cell's own key, then the key under its run's settings,
    // then the flat name. A cell {"rate": 44100} gives 44100 for "sampleRate".
    if (const std::optional<double> own = Number(cell, key))
        return own;
    const std::optional<double> nested = Number(Member(RunOf(cell), "settings"), key);
    return nested ? nested : Number(cell, flat);
}

// The matrix's grid, when its cells carry their settings as a stream document does.
void MatrixSection(Page& page, const ReportSource& source, const std::string& id)
{
    const json& cells = Member(source.document, "cells");
    std::set<double> rates;
    std::set<double> buffers;
    if (cells.is_array())
        for (const json& cell : cells) {
            const auto rate = SettingOf(cell, "sampleRate", "rate");
            const auto buffer = SettingOf(cell, "bufferSize", "buffer");
            // Only cells carrying both settings shape the grid. A cell lacking either one is left
            // out of the grid but still gets its section below.
            if (rate && buffer) {
                rates.insert(*rate);
                buffers.insert(*buffer);
            }
        }
    // When no cell has both settings the matrix's shape is unknown, and the raw JSON is shown
    // instead.
    if (rates.empty()) {
        page.put("<p>This page does not know the shape of this matrix document; it is shown as it is.</p>\n");
        RawDocument(page, source.document);
        return;
    }
    page.put("<h3>Every setting</h3>\n<table class='grid-table'><thead><tr><th>buffer \\ rate</th>");
    // std::set sorts and deduplicates, so the columns run from the lowest rate to the highest and
    // the rows from the smallest buffer to the largest.
    for (double rate : rates)
        page.put("<th>{} Hz</th>", {Fixed(rate, 0)});
    page.put("</tr></thead><tbody>\n");
    for (double buffer : buffers) {
        page.put("<tr><th>{}</th>", {Fixed(buffer, 0)});
        for (double rate : rates) {
            std::string cellHtml = "<td>-</td>";
            // Every cell is scanned for each grid position. When several cells share one setting
            // pair, the last one in cell order fills the position, and a position with no cell
            // shows "-".
            for (size_t i = 0; i < cells.size(); ++i) {
                const json& cell = cells[i];
                // An absent setting is nullopt, which compares unequal to any number, so such a
                // cell never matches a position.
                if (SettingOf(cell, "sampleRate", "rate") != rate || SettingOf(cell, "bufferSize", "buffer") != buffer)
                    continue;
                const json& run = RunOf(cell);
                // The cell's colour is the verdict of its run alone, computed exactly as for a
                // page with one source.
                const PageVerdict v = VerdictOf({ReportSource{run, "", ""}});
                const std::optional<double> difference = Number(Member(run, "loopback"), "differenceSamples");
                // The word shown is the matrix's own word when present, else the run's result,
                // else the verdict's level name.
                const std::string word = !Text(cell, "word").empty()  ? Text(cell, "word")
                                         : !Text(run, "result").empty() ? Text(run, "result")
                                                                        : std::string(LevelName(v.level));
                // The link target, such as "doc3-c0", is the id of that cell's section written
                // below. A difference of 1.5 adds "+1.5 samples" under the word.
                cellHtml = Cat("<td class='cell-{}'><a href='#{}-c{}'>{}</a>{}</td>",
                               {LevelName(v.level), id, Fixed(static_cast<double>(i), 0), page.shown(word),
                                // With a loop the matrix's own word is that difference already.
                                difference && Text(cell, "word").empty()
                                    ? Cat("<br/>{} samples", {SignedFixed(*difference, 1)})
                                    : std::string()});
            }
            page.html += cellHtml;
        }
        page.put("</tr>\n");
    }
    page.put("</tbody></table>\n<p>Each cell: the run's result and, with a loop, the measured round trip less the "
             "reported latency (the correction a host adds). A click shows the cell's plots below.</p>\n");
    for (size_t i = 0; i < cells.size(); ++i) {
        const json& cell = cells[i];
        const std::string cellId = Cat("{}-c{}", {id, Fixed(static_cast<double>(i), 0)});
        // Sections follow cell order, cells outside the grid included, and a missing setting shows
        // as 0.
        page.put("<section id='{}'><h3>{} Hz, {} frames</h3>\n",
                 {cellId, Fixed(SettingOf(cell, "sampleRate", "rate").value_or(0), 0),
                  Fixed(SettingOf(cell, "bufferSize", "buffer").value_or(0), 0)});
        Findings(page, FindingsOf(RunOf(cell)), false);
        page.html += StreamPlots(RunOf(cell), cellId);
        page.put("</section>\n");
    }
}

// Figures of two or more stream runs side by side, each against the first.
struct Compared {
    // name is the row heading and goes in unescaped; decimals applies both to the value and to its
    // change from run A.
    const char* name;
    int decimals;
    double tolerance;  // a change beyond it is marked, or beyond `relative` of run A's figure
    double relative;
    // section and key locate the figure as document[section][key]; a null section selects
    // ReportedLatency, which has no single place in the document.
    const char* section;
    const char* key;
    // scale converts the document's unit to the row's: 1e-3 turns a medianUs of 1500 into 1.500
    // ms.
    double scale;
};

// Rows appear in this order. A tolerance of 1e18 means that a value present in both runs never
// exceeds it.
const Compared ComparedFigures[] = {
    {"buffer size (frames)", 0, 0.5, 0, "settings", "bufferSize", 1},
    {"sample rate (Hz)", 0, 0.5, 0, "settings", "sampleRate", 1},
    {"callbacks", 0, 1e18, 0, "callbacks", "count", 1},
    {"median gap (ms)", 3, 0.02, 0.05, "period", "medianUs", 1e-3},
    {"longest gap (ms)", 3, 1e18, 0, "period", "maxUs", 1e-3},
    {"late callbacks", 0, 1e18, 0, "period", "lateCount", 1},
    {"clock (ppm)", 1, 50, 0, "clock", "ppm", 1},
    {"reported latency, in + out (samples)", 0, 0.5, 0, nullptr, nullptr, 1},
    {"measured round trip (samples)", 2, 0.5, 0, "loopback", "measuredSamples", 1},
    {"measured round trip (ms)", 3, 0.02, 0, "loopback", "measuredMs", 1},
    {"measured less reported (samples)", 2, 0.5, 0, "loopback", "differenceSamples", 1},
    {"dropouts", 0, 0.5, 0, "loopback", "dropoutCount", 1},
};

std::optional<double> ReportedLatency(const json& document)
{
    // The loop's own reported figure wins. Otherwise the first stage in the listed order with both
    // input and output latencies gives their sum, so 128 in and 160 out give 288.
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

std::optional<double> Read(const Compared& figure, const json& document)
{
    if (!figure.section)
        return ReportedLatency(document);
    const std::optional<double> value = Number(Member(document, figure.section), figure.key);
    // The scale is applied only to a value that is present; an absent one stays nullopt.
    return value ? std::optional<double>(*value * figure.scale) : std::nullopt;
}

// streams holds the source indexes of stream documents in page order. Column k is run RunName(k)
// and links to section doc(index+1), so indexes {1, 3} give runs A and B linking to #doc2 and
// #doc4.
void Comparison(Page& page, const std::vector<ReportSource>& sources, const std::vector<size_t>& streams)
{
    size_t changes = 0;
    std::string table = "<table class='comparison'><thead><tr><th>figure</th>";
    for (size_t k = 0; k < streams.size(); ++k)
        Put(table, "<th><a href='#doc{}'>run {}</a>: {}</th>",
            {Fixed(static_cast<double>(streams[k] + 1), 0), RunName(k), page.shown(DriverName(sources[streams[k]].document))});
    table += "</tr></thead><tbody>\n<tr><th>result</th>";
    for (size_t k : streams)
        Put(table, "<td>{}</td>", {page.shown(Text(sources[k].document, "result"))});
    table += "</tr>\n";
    for (const Compared& figure : ComparedFigures) {
        std::vector<std::optional<double>> values;
        bool any = false;
        for (size_t k : streams) {
            values.push_back(Read(figure, sources[k].document));
            any = any || values.back().has_value();
        }
        // A figure that no run has is left out entirely rather than shown as a row of dashes.
        if (!any)
            continue;
        Put(table, "<tr><th>{}</th>", {figure.name});
        for (size_t k = 0; k < values.size(); ++k) {
            // Column A is the reference and is never marked. A later run is marked when its value
            // appears or disappears, or moves by more than the larger of tolerance and relative
            // times the absolute value of A. For the median gap with A at 2.000 ms the bound is
            // max(0.02, 0.1) = 0.1, so 2.080 stays unmarked and 2.150 is marked.
            const bool changed = k > 0 && (values[k].has_value() != values[0].has_value() ||
                                           (values[k] && std::abs(*values[k] - *values[0]) >
                                                             std::max(figure.tolerance, figure.relative * std::abs(*values[0]))));
            changes += changed ? 1 : 0;
            Put(table, changed ? "<td class='num changed'>" : "<td class='num'>");
            if (values[k])
                Put(table, "{}", {Fixed(*values[k], figure.decimals)});
            else
                table += "-";
            // The change is shown only when both values exist: 2.150 against 2.000 adds "
            // (+0.150)".
            if (changed && values[k] && values[0])
                Put(table, " ({})", {SignedFixed(*values[k] - *values[0], figure.decimals)});
            table += "</td>";
        }
        table += "</tr>\n";
    }
    // Findings by code: which appeared, which went.
    const auto codesOf = [&](size_t k) {
        std::set<std::string> codes;
        for (const Found& f : FindingsOf(sources[streams[k]].document))
            codes.insert(f.code);
        return codes;
    };
    const std::set<std::string> first = codesOf(0);
    table += "<tr><th>findings</th>";
    for (size_t k = 0; k < streams.size(); ++k) {
        std::string text;
        for (const Found& f : FindingsOf(sources[streams[k]].document))
            Put(text, text.empty() ? "{} {}" : "<br/>{} {}", {page.shown(f.severity), page.shown(f.code)});
        std::string appeared;
        std::string went;
        if (k > 0) {
            const std::set<std::string> codes = codesOf(k);
            // Codes present in this run but not in run A appeared, and codes of run A missing here
            // went; both lists come out sorted.
            for (const std::string& code : codes)
                if (!first.count(code))
                    Put(appeared, appeared.empty() ? "{}" : ", {}", {code});
            for (const std::string& code : first)
                if (!codes.count(code))
                    Put(went, went.empty() ? "{}" : ", {}", {code});
            if (!appeared.empty())
                Put(text, "<br/><strong>appeared:</strong> {}", {page.shown(appeared)});
            if (!went.empty())
                Put(text, "<br/><strong>went:</strong> {}", {page.shown(went)});
        }
        // A findings cell counts as one change however many codes moved.
        const bool changed = !appeared.empty() || !went.empty();
        changes += changed ? 1 : 0;
        Put(table, changed ? "<td class='changed'>{}</td>" : "<td>{}</td>", {text.empty() ? "none" : text});
    }
    table += "</tr>\n</tbody></table>\n";
    // The opening sentence goes in raw because it holds only Count and fixed words, no document
    // text.
    page.put("<h2 id='comparison'>The runs side by side</h2>\n<p>{} Each figure is compared with run A's; a mark means it "
             "moved by more than a run's usual spread (half a sample for latencies, 50 ppm for the clock, 5 % for the "
             "median gap); late callbacks and the longest gap follow the machine's load as much as the driver, and are "
             "never marked.</p>\n",
             {changes == 0 ? std::string("Nothing changed beyond the runs' own spread.")
                           : Cat("{} against run A, marked.", {Count(changes, "change", "changes")})});
    page.html += table;
}

std::string Contents(const std::vector<ReportSource>& sources, const ReportOptions& options)
{
    // Each kind present is named once. std::set orders the phrases alphabetically, not in page
    // order; the caller escapes the whole sentence, the host included.
    std::set<std::string> kinds;
    for (const ReportSource& source : sources) {
        switch (KindOf(source.document)) {
        case Kind::Stream: kinds.insert("stream runs (timing of every callback, binned; the clock; the loop)"); break;
        case Kind::Doctor: kinds.insert("the doctor's look at both registry views and the DLLs they name"); break;
        case Kind::Check:
        case Kind::CheckAll: kinds.insert("the driver's answers to a check"); break;
        case Kind::Matrix: kinds.insert("a matrix of stream runs"); break;
        case Kind::Unknown: kinds.insert("a document of another kind"); break;
        }
    }
    std::string list;
    for (const std::string& kind : kinds)
        Put(list, list.empty() ? "{}" : "; {}", {kind});
    return Cat("This page holds {}, as kestrova-cli wrote them: driver names, registry keys, class ids and DLL paths. "
               "User names in paths are replaced by \xE2\x80\xA6; {} Nothing else about the computer or its user is on the page.",
               {list, options.host ? Cat("the computer's name is included, as asked: {}.", {*options.host})
                                   : std::string("the computer's name is left out (--include-host adds it).")});
}

}  // namespace

std::string ReportPage(const std::vector<ReportSource>& sources, const ReportOptions& options)
{
    // Every section writer appends to this one Page in turn, so the order of the calls below is
    // the order of the page.
    Page page{options, ""};
    const PageVerdict verdict = VerdictOf(sources);
    const char* level = LevelName(verdict.level);
    // The title names the first source's driver. Style goes in raw and the generator only through
    // Escape, since neither comes from a document.
    page.put("<!DOCTYPE html>\n<html lang='en'>\n<head>\n<meta charset='utf-8'/>\n"
             "<meta name='viewport' content='width=device-width, initial-scale=1'/>\n<title>Kestrova report{}{}</title>\n"
             "<style>{}</style>\n</head>\n<body>\n<header>\n<p class='tool'>Kestrova report, made by {}</p>\n",
             {sources.empty() ? "" : ": ", sources.empty() ? std::string() : page.shown(DriverName(sources[0].document)), Style,
              Escape(options.generator)});
    const char* word = verdict.level == PageVerdict::Level::Ok        ? "Passed"
                       : verdict.level == PageVerdict::Level::Warning ? "Works, with warnings"
                                                                      : "Fault found";
    // The verdict appears twice: in words, and as data attributes holding the level and the three
    // counts.
    page.put("<section id='verdict' class='verdict {}' data-level='{}' data-errors='{}' data-warnings='{}' data-notes='{}'>\n"
             "<p class='word'>{}</p>\n<h1>{}</h1>\n<p class='next'><strong>What to do next:</strong> {}</p>\n",
             {level, level, Fixed(static_cast<double>(verdict.errors), 0), Fixed(static_cast<double>(verdict.warnings), 0),
              Fixed(static_cast<double>(verdict.notes), 0), word, page.shown(verdict.sentence), page.shown(verdict.next)});
    // The tally appears only when something was found, such as "0 errors, 2 warnings, 1 note in
    // all.".
    if (verdict.errors + verdict.warnings + verdict.notes > 0)
        page.put("<p class='next'>{}, {}, {} in all.</p>\n",
                 {Count(verdict.errors, "error", "errors"), Count(verdict.warnings, "warning", "warnings"),
                  Count(verdict.notes, "note", "notes")});
    page.put("</section>\n<p class='privacy'>{}</p>\n</header>\n<main>\n", {Escape(Contents(sources, options))});

    std::vector<size_t> streams;
    for (size_t i = 0; i < sources.size(); ++i)
        if (KindOf(sources[i].document) == Kind::Stream)
            streams.push_back(i);
    // The comparison comes before every section, and only when there are two or more stream runs.
    if (streams.size() >= 2)
        Comparison(page, sources, streams);

    for (size_t i = 0; i < sources.size(); ++i) {
        const ReportSource& source = sources[i];
        // Ids count from 1 in source order, matching the #doc links that Comparison writes.
        const std::string id = Cat("doc{}", {Fixed(static_cast<double>(i + 1), 0)});
        const Kind kind = KindOf(source.document);
        std::string heading;
        switch (kind) {
        case Kind::Stream: heading = "Stream run of " + DriverName(source.document); break;
        case Kind::Doctor: heading = "Doctor"; break;
        case Kind::Check: heading = "Check of " + DriverName(source.document); break;
        case Kind::CheckAll: heading = "Check of every listed driver"; break;
        case Kind::Matrix: heading = "Matrix of " + DriverName(source.document); break;
        case Kind::Unknown: heading = Cat("A document of command '{}'", {Text(source.document, "command")}); break;
        }
        // A stream heading takes the letter of its position in `streams`, the same letter as its
        // comparison column and its label in the verdict.
        if (streams.size() >= 2 && kind == Kind::Stream)
            heading = Cat("Run {}: {}", {RunName(static_cast<size_t>(std::find(streams.begin(), streams.end(), i) - streams.begin())), heading});
        // The heading holds driver names or a document's command, so it goes through shown().
        page.put("<section class='document' id='{}'>\n<h2>{}</h2>\n", {id, page.shown(heading)});
        if (!source.name.empty())
            page.put("<p class='tool'>From {}</p>\n", {page.shown(source.name)});
        switch (kind) {
        case Kind::Stream: StreamSection(page, source, id); break;
        case Kind::Doctor: DoctorSection(page, source, id); break;
        case Kind::Check:
            Identity(page, source.document);
            ClassicText(page, source);
            break;
        case Kind::CheckAll: CheckAllSection(page, source); break;
        case Kind::Matrix: MatrixSection(page, source, id); break;
        case Kind::Unknown:
            page.put("<p>This page does not know documents of this kind; it is shown as it is.</p>\n");
            RawDocument(page, source.document);
            break;
        }
        page.put("</section>\n");
    }
    page.put("</main>\n</body>\n</html>\n");
    return page.html;
}
