// The report page: a driver's text never becomes markup, user names and
// hosts leave the paths, the verdict follows the findings, a comparison
// marks what moved, and a document of an unknown kind is shown, not lost.
// The page in a real browser: tests/report/run-report.sh.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "report/Html.h"
#include "report/ReportPage.h"
#include "tests/unit/FakePlatform.h"

namespace {

using nlohmann::json;

// A finding with the four fields the page reads.
json Finding(const char* severity, const char* code, const char* message, const char* fix)
{
    return {{"severity", severity}, {"code", code}, {"message", message}, {"fix", fix}};
}

// A complete stream-command document. The name serves as both the driver's name and its key. The
// server path lies under a user's folder, so redaction can be checked. The loopback difference is
// measured minus the reported 300 samples, and a single estimate sits at 0.5 s.
json StreamDoc(const std::string& name, json findings = json::array(), double measured = 300)
{
    return {
        {"schema", 1},
        {"bitness", 64},
        {"command", "stream"},
        {"isolated", true},
        {"driver", {{"index", 0}, {"name", name}, {"key", name}, {"clsid", "{1}"},
                    {"server", "C:\\Users\\alice\\AppData\\Local\\drv.dll"}}},
        {"result", "ok"},
        {"reason", ""},
        {"exitCode", 0},
        {"calls", json::array()},
        {"settings", {{"bufferSize", 256}, {"sampleRate", 48000}, {"seconds", 2}, {"inputs", {0, 1}}, {"outputs", {0, 1}}}},
        {"callbacks", {{"count", 375}}},
        {"period", {{"nominalUs", 5333.333}, {"medianUs", 5333.1}, {"maxUs", 6001.0}, {"lateCount", 0}, {"late", json::array()}}},
        {"clock", {{"ppm", 1.5}, {"measuredRate", 48000.07}}},
        {"findings", findings},
        {"loopback", {{"output", 0}, {"input", 1}, {"noLoop", false}, {"measuredSamples", measured}, {"reportedSamples", 300},
                      {"differenceSamples", measured - 300}, {"dropoutCount", 0}, {"dropouts", json::array()},
                      {"estimates", {{{"atSeconds", 0.5}, {"samples", measured}}}}}},
        {"series", {{"gapsUs", {{"binSeconds", 0.01}, {"bins", {{0.0, 5300, 5333, 5400, 2}, {0.5, 5200, 5333, 6001, 2}}}}},
                    {"clockResidualUs", {{"binSeconds", 0.01}, {"bins", {{0.0, 0, 1, 2, 2}, {1.0, -1, 0, 3, 2}}}}},
                    {"stallsUs", {{"binSeconds", 0.02}, {"bins", json::array()}}},
                    {"gapHistogram", {{"binUs", 333.3}, {"counts", {0, 0, 10, 360, 4}}}}}},
    };
}

// Wraps each document as a ReportSource with two empty strings and renders them all as one page.
std::string Page(const std::vector<json>& documents, ReportOptions options = {})
{
    std::vector<ReportSource> sources;
    for (const json& document : documents)
        sources.push_back({document, "", ""});
    return ReportPage(sources, options);
}

TEST(ReportPageTest, ADriversTextNeverBecomesMarkup)
{
    // A name that carries a script tag, both quote kinds, an ampersand and non-ASCII UTF-8.
    const std::string name = "<script>alert(\"x\")</script> O'Brien & Gr\xC3\xB6\xC3\x9F" "e \xE2\x98\x85";
    json document = StreamDoc(name, {Finding("error", "dropouts", "<img src=x onerror=alert(1)>", "fix \"it\"")});
    // A key that tries to close a table cell and carries a control byte.
    document["driver"]["key"] = "</td><td>\x01";
    const std::string page = Page({document});
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("</td><td>\x01"), std::string::npos);
    // On the page, the name shows <, >, ", ' and & as entities, and its UTF-8 bytes are left
    // unchanged.
    EXPECT_NE(page.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; O&#39;Brien &amp; Gr\xC3\xB6\xC3\x9F" "e \xE2\x98\x85"),
              std::string::npos);
    // A fix is shown capitalised and ending in a period, with its quotes escaped.
    EXPECT_NE(page.find("Fix &quot;it&quot;."), std::string::npos);

    struct Case {
        std::string text;
        std::string escaped;
    };
    // Control bytes, a stray Latin-1 byte, an encoded surrogate and a C1 control each become one
    // three-byte sequence for every byte, even where the input is well-formed UTF-8. Newline and
    // tab are kept.
    const Case cases[] = {
        {"a<b>c", "a&lt;b&gt;c"},
        {"\x01\x7F", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},                 // UTF-8 kept
        {"caf\xE9", "caf\xEF\xBF\xBD"},                 // a stray Latin-1 byte is no UTF-8
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xC2\x85", "\xEF\xBF\xBD\xEF\xBF\xBD"},      // a C1 control
        {"line\nnext\ttab", "line\nnext\ttab"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Escape(c.text), c.escaped) << c.text;
}

// Redact blanks the user folder in Windows profile paths, in the old profile folder, in /home and
// in a users folder under drive_c, matching case-insensitively and wherever the path occurs in a
// string. Public, a long-path prefix and a Users folder elsewhere are kept, and the host of a UNC
// path is blanked.
TEST(ReportPageTest, UserNamesAndHostsLeaveThePaths)
{
    struct Case {
        const char* path;
        const char* redacted;
        const char* withHost;
    };
    const Case cases[] = {
        {"C:\\Users\\alice\\AppData\\drv.dll", "C:\\Users\\\xE2\x80\xA6\\AppData\\drv.dll", nullptr},
        {"c:\\users\\Bob Smith\\x.dll", "c:\\users\\\xE2\x80\xA6\\x.dll", nullptr},
        {"C:\\Documents and Settings\\carol\\x.dll", "C:\\Documents and Settings\\\xE2\x80\xA6\\x.dll", nullptr},
        {"C:\\Users\\Public\\x.dll", "C:\\Users\\Public\\x.dll", nullptr},
        {"/home/dave/.wine/drive_c", "/home/\xE2\x80\xA6/.wine/drive_c", nullptr},
        {"\\\\STUDIO-PC\\share\\x.dll", "\\\\\xE2\x80\xA6\\share\\x.dll", "\\\\STUDIO-PC\\share\\x.dll"},
        {"\\\\?\\C:\\x.dll", "\\\\?\\C:\\x.dll", nullptr},
        {"C:\\Program Files\\Users\\x.dll", "C:\\Program Files\\Users\\x.dll", nullptr},
        {"/root/.wine/drive_c/users/frank/x.dll", "/root/.wine/drive_c/users/\xE2\x80\xA6/x.dll", nullptr},
        {"C:\\Users\\grace", "C:\\Users\\\xE2\x80\xA6", nullptr},
        {"in C:\\Users\\eve\\a and C:\\Users\\eve\\b", "in C:\\Users\\\xE2\x80\xA6\\a and C:\\Users\\\xE2\x80\xA6\\b", nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Redact(c.path), c.redacted) << c.path;
        // The second argument keeps a UNC path's host. Every other path redacts as before.
        EXPECT_EQ(Redact(c.path, true), c.withHost ? c.withHost : c.redacted) << c.path;
    }
    // The page built from StreamDoc's server path must show the path with its user name blanked.
    const std::string page = Page({StreamDoc("d")});
    EXPECT_EQ(page.find("alice"), std::string::npos);
    EXPECT_NE(page.find("C:\\Users\\\xE2\x80\xA6\\AppData"), std::string::npos);
}

TEST(ReportPageTest, TheVerdictFollowsTheFindings)
{
    struct Case {
        const char* name;
        json document;
        PageVerdict::Level level;
        const char* sentence;  // a part of it
        const char* next;
    };
    json failed = StreamDoc("d");
    failed["result"] = "crashed";
    failed["reason"] = "d: crashed in start";
    // Clean and note-only runs are Ok. Warnings give their count and the first warning. An error
    // outranks an earlier warning and leads the sentence. A message that starts with a call's name
    // keeps its lowercase first letter. A failed run quotes its reason, capitalised.
    const Case cases[] = {
        {"clean", StreamDoc("Clean"), PageVerdict::Level::Ok, "Clean does what it claims", "Nothing to fix."},
        {"a note only", StreamDoc("N", {Finding("note", "late-first", "first came late", "none")}), PageVerdict::Level::Ok,
         "no fault found", "notes below"},
        {"warnings", StreamDoc("W", {Finding("warning", "w1", "first warning", "do w1"), Finding("warning", "w2", "m", "f")}),
         PageVerdict::Level::Warning, "W works, with 2 warnings: First warning.", "Do w1."},
        {"an error after a warning",
         StreamDoc("E", {Finding("warning", "w1", "m", "f"), Finding("error", "dropouts", "3 dropouts", "replace the cable")}),
         PageVerdict::Level::Error, "E has a fault: 3 dropouts.", "Replace the cable."},
        {"a call's name first", StreamDoc("L", {Finding("error", "latency-below-buffer", "getLatencies answered 32", "report")}),
         PageVerdict::Level::Error, "L has a fault: getLatencies answered 32.", "Report."},
        {"a run that did not complete", failed, PageVerdict::Level::Error, "did not complete: D: crashed in start.",
         "kestrova-cli doctor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // VerdictOf takes the same source triple as the page.
        const PageVerdict verdict = VerdictOf({{c.document, "", ""}});
        EXPECT_EQ(verdict.level, c.level);
        EXPECT_NE(verdict.sentence.find(c.sentence), std::string::npos) << verdict.sentence;
        EXPECT_NE(verdict.next.find(c.next), std::string::npos) << verdict.next;
        const std::string page = Page({c.document});
        // The verdict sentence, escaped, is the page's heading.
        EXPECT_NE(page.find("<h1>" + Escape(verdict.sentence) + "</h1>"), std::string::npos);
        // The verdict block comes before the main content.
        EXPECT_LT(page.find("id='verdict'"), page.find("<main>"));
    }
}

TEST(ReportPageTest, AComparisonMarksALatencyThatMovedAndAFindingThatAppeared)
{
    // The same driver measured at 300.2 samples, then at 312.2 samples with a new error finding.
    const std::string page =
        Page({StreamDoc("A", json::array(), 300.2),
              StreamDoc("A", {Finding("error", "latency-misreported", "off by 12", "report it")}, 312.2)});
    const size_t row = page.find("measured round trip (samples)");
    ASSERT_NE(row, std::string::npos);
    // The text from the row's label to that row's end, so the match cannot be found in another
    // row.
    const std::string line = page.substr(row, page.find("</tr>", row) - row);
    // The second run's value is shown with two decimals and its change: 312.2 - 300.2 = +12.00.
    EXPECT_NE(line.find("class='num changed'>312.20 (+12.00)"), std::string::npos) << line;
    EXPECT_NE(page.find("<strong>appeared:</strong> latency-misreported"), std::string::npos);
    // The verdict names the run that found it.
    EXPECT_NE(page.find("<h1>A (run B) has a fault: Off by 12.</h1>"), std::string::npos);
    // The same runs twice: nothing marked.
    const std::string same = Page({StreamDoc("A"), StreamDoc("A")});
    // With identical runs, no cell is marked changed and the page says nothing changed.
    EXPECT_EQ(same.find(" changed'"), std::string::npos);
    EXPECT_NE(same.find("Nothing changed"), std::string::npos);
}

// The longest run with a loop, every series and list at its bound: the
// page stays under 300 KB (the series are bounded, the estimates thinned,
// the dropouts drawn are capped).
TEST(ReportPageTest, TheLongestRunWithALoopMakesASmallPage)
{
    // A 600-second run with 256 bins in each of three series, 2048 estimates, 1000 dropouts and 32
    // late times out of a count of 5000.
    json document = StreamDoc("Long", {Finding("error", "dropouts", "1000 dropouts", "f")});
    document["settings"]["seconds"] = 600;
    json bins = json::array();
    for (int i = 0; i < 256; ++i)
        bins.push_back({i * 2.3438, 5123.4 + i % 7, 5333.3, 26666.7 - i % 13, 449});
    for (const char* name : {"gapsUs", "clockResidualUs", "stallsUs"})
        document["series"][name] = {{"binSeconds", 2.34375}, {"bins", bins}};
    json estimates = json::array();
    for (int i = 0; i < 2048; ++i)
        estimates.push_back({{"atSeconds", i * 0.2929}, {"samples", 549.0 + (i % 3) * 0.0001}});
    json dropouts = json::array();
    json late = json::array();
    for (int i = 0; i < 1000; ++i)
        dropouts.push_back({{"atSeconds", i * 0.6}, {"samples", 256}, {"kind", "dropped"}});
    for (int i = 0; i < 32; ++i)
        late.push_back(i * 18.7);
    document["loopback"]["estimates"] = estimates;
    document["loopback"]["dropouts"] = dropouts;
    document["loopback"]["dropoutCount"] = 1000;
    document["period"]["late"] = late;
    document["period"]["lateCount"] = 5000;
    const std::string page = Page({document});
    // 300u * 1000, that is, 300000 bytes.
    EXPECT_LT(page.size(), 300u * 1000) << page.size();
    // Only the first 500 of the 1000 dropouts are drawn, and the page says so.
    EXPECT_NE(page.find("1000 dropouts, the first 500 shown"), std::string::npos);
}

TEST(ReportPageTest, EveryPlotHasItsTextAlternative)
{
    // Each plot of the first document, whose ids start with doc1, must have a title with a
    // matching id, a description and a caption.
    const std::string page = Page({StreamDoc("d")});
    for (const char* plot : {"doc1-gaps", "doc1-histogram", "doc1-clock", "doc1-loop", "doc1-dropouts"}) {
        SCOPED_TRACE(plot);
        const size_t at = page.find("<figure class='plot' id='" + std::string(plot) + "'>");
        ASSERT_NE(at, std::string::npos);
        const size_t end = page.find("</figure>", at);
        const std::string figure = page.substr(at, end - at);
        EXPECT_NE(figure.find("<title id='" + std::string(plot) + "-t'>"), std::string::npos);
        EXPECT_NE(figure.find("<desc id='"), std::string::npos);
        EXPECT_NE(figure.find("<figcaption>"), std::string::npos);
    }
}

TEST(ReportPageTest, ADocumentOfAnUnknownKindIsShownNotLost)
{
    // An unknown command, with markup in a field.
    json unknown = {{"schema", 1}, {"command", "stream-survey"}, {"note", "<b>"}};
    std::string page = Page({unknown});
    EXPECT_NE(page.find("does not know documents of this kind"), std::string::npos);
    // The document is shown as JSON text, with its quotes and angle brackets escaped.
    EXPECT_NE(page.find("&quot;note&quot;: &quot;&lt;b&gt;&quot;"), std::string::npos);

    // A matrix whose cells carry a stream document's settings: its grid.
    json cell = StreamDoc("M");
    // The second cell differs: a 64-frame buffer, an error finding, and 330 measured samples. That
    // is 30 above both the reported 300 and the first cell's 300, hence "+30.0 samples".
    json other = StreamDoc("M", {Finding("error", "dropouts", "m", "f")}, 330);
    other["settings"]["bufferSize"] = 64;
    const json matrix = {{"schema", 1}, {"command", "stream-matrix"}, {"driver", cell["driver"]}, {"cells", {cell, other}}};
    page = Page({matrix});
    EXPECT_NE(page.find("<table class='grid-table'>"), std::string::npos);
    // Only the second cell has an error, and it is drawn as an error cell linking to doc1-c1.
    EXPECT_NE(page.find("class='cell-error'><a href='#doc1-c1'>"), std::string::npos);
    EXPECT_NE(page.find("+30.0 samples"), std::string::npos);
    // An error in any cell makes the whole matrix's verdict an error.
    EXPECT_EQ(VerdictOf({{matrix, "", ""}}).level, PageVerdict::Level::Error);

    // As stream --matrix writes it: each cell's setting and word, its run under "stream".
    const json written = {{"schema", 1}, {"command", "stream-matrix"}, {"driver", cell["driver"]},
                          {"cells", {{{"sampleRate", 48000}, {"bufferSize", 256}, {"word", "ok"}, {"stream", cell}},
                                     {{"sampleRate", 48000}, {"bufferSize", 64}, {"word", "error"}, {"stream", other}}}}};
    // The wrapped cells, each holding its setting and word with the run under "stream", must give
    // the same grid and verdict.
    page = Page({written});
    EXPECT_NE(page.find("<table class='grid-table'>"), std::string::npos);
    EXPECT_NE(page.find("class='cell-error'><a href='#doc1-c1'>error</a></td>"), std::string::npos);
    EXPECT_EQ(VerdictOf({{written, "", ""}}).level, PageVerdict::Level::Error);
}

// The command side: --html beside the usual output, which stays as it was.
TEST(ReportCommandTest, HtmlIsWrittenBesideTheUsualOutput)
{
    // A fake platform with one scripted driver whose name carries markup.
    FakePlatform cli;
    DriverScript script;
    script.sizes[2] = 2048;
    AddDriver(cli, "s", "Streamer <b>", script);
    ASSERT_EQ(cli.run({"check", "0"}), 0);
    // The plain output is kept, so the run with --html can be checked for identical stdout.
    const std::string plain = cli.stdoutText;
    cli.stdoutText.clear();
    ASSERT_EQ(cli.run({"check", "0", "--html", "check.html"}), 0);
    EXPECT_EQ(cli.stdoutText, plain);
    ASSERT_TRUE(cli.fileSystem.count("check.html"));
    const std::string& page = cli.fileSystem["check.html"];
    // The driver's name is escaped on the page, and the fake host's name is absent without
    // --include-host.
    EXPECT_NE(page.find("Streamer &lt;b&gt;"), std::string::npos);
    EXPECT_EQ(page.find("WORKSHOP-PC"), std::string::npos);

    ASSERT_EQ(cli.run({"check", "0", "--html", "host.html", "--include-host"}), 0);
    // With --include-host, the fake host's name appears on the page.
    EXPECT_NE(cli.fileSystem["host.html"].find("WORKSHOP-PC"), std::string::npos);

    cli.stderrText.clear();
    // A report page that cannot be written makes the run exit with 10 and name the file on stderr.
    EXPECT_EQ(cli.run({"check", "0", "--html", "no|where.html"}), 10);
    EXPECT_NE(cli.stderrText.find("could not write the report page no|where.html"), std::string::npos);

    cli.stdoutText.clear();
    // The doctor's JSON and two stream documents, differing in measured samples, are written as
    // files for the report command.
    ASSERT_EQ(cli.run({"doctor", "--json"}), 0);
    cli.fileSystem["doctor.json"] = cli.stdoutText;
    cli.fileSystem["a.json"] = StreamDoc("A").dump();
    cli.fileSystem["b.json"] = StreamDoc("A", json::array(), 320).dump();
    EXPECT_EQ(cli.run({"report", "doctor.json", "a.json", "b.json", "--html", "all.html"}), 0);
    const std::string& all = cli.fileSystem["all.html"];
    // Several documents give a side-by-side comparison, a doctor section and a note naming each
    // source file.
    EXPECT_NE(all.find("The runs side by side"), std::string::npos);
    EXPECT_NE(all.find("<h2>Doctor</h2>"), std::string::npos);
    EXPECT_NE(all.find("From a.json"), std::string::npos);

    struct Usage {
        std::vector<std::string> args;
        int code;
        const char* says;  // on stderr
    };
    cli.fileSystem["bad.json"] = "{ not json";
    // Each misuse exits with 2 and says why on stderr. None of them writes x.html.
    const Usage usages[] = {
        {{"report", "a.json"}, 2, "give it --html"},
        {{"report", "--html", "x.html"}, 2, "wants the JSON documents"},
        {{"report", "missing.json", "--html", "x.html"}, 2, "could not read missing.json"},
        {{"report", "bad.json", "--html", "x.html"}, 2, "bad.json is not a JSON document"},
        {{"check", "0", "--include-host"}, 2, "give it with --html"},
        {{"list", "--html", "x.html"}, 2, "is not for 'list'"},
    };
    for (const Usage& usage : usages) {
        cli.stderrText.clear();
        EXPECT_EQ(cli.run(usage.args), usage.code) << usage.args[0] << " " << usage.args[1];
        EXPECT_NE(cli.stderrText.find(usage.says), std::string::npos) << cli.stderrText;
    }
    EXPECT_FALSE(cli.fileSystem.count("x.html"));

    // A build without the page refuses --html before any driver runs.
    cli.system.reportPage = nullptr;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"stream", "0", "--html", "y.html"}, {"report", "a.json", "--html", "y.html"}}) {
        cli.stderrText.clear();
        cli.log.calls.clear();
        EXPECT_EQ(cli.run(args), 2);
        EXPECT_NE(cli.stderrText.find("makes no report page"), std::string::npos) << cli.stderrText;
        EXPECT_TRUE(cli.log.calls.empty());
    }
    EXPECT_FALSE(cli.fileSystem.count("y.html"));
}

}  // namespace
