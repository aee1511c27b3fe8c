/*
 * Turns a stream run's summary and findings into a short plain-text report and into the JSON
 * sections and series of the stream document. StreamText joins five one-line summaries (callbacks,
 * period, clock, position, latencies), a note on dropped events and the findings. StreamSections
 * and SeriesJson build nested JSON objects in which a figure the summary left unset becomes null
 * and a double is rounded to a fixed number of decimals. Fixed and Signed format figures for the
 * text; Rounded and OrNull shape values for the JSON.
 */
#include "stream/StreamReport.h"

#include <cmath>
#include <cstdio>

namespace {

using nlohmann::json;

// The precision comes from the argument list through "%.*f": Fixed(1333.3333, 1) gives "1333.3".
std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// "+12", "-3"; a figure that rounds to zero is "+0", never "-0".
std::string Signed(double value, int decimals)
{
    // Rounding before printing is what keeps "-0" out: Signed(-0.4, 0) rounds to -0.0, which
    // compares equal to 0 and is replaced by +0.0, so "%+" prints "+0". Signed(-3.6, 0) rounds to
    // -4 and prints "-4".
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(value * scale) / scale;
    char text[64];
    std::snprintf(text, sizeof text, "%+.*f", decimals, rounded == 0 ? 0.0 : rounded);
    return text;
}

// Figures in the JSON to a fixed number of decimals, so that a document
// does not carry the noise of the last bits.
double Rounded(double value, int decimals)
{
    // Rounded(12.34567, 3): 12345.67 rounds to 12346, then divided by 1000 gives 12.346. The
    // result is still a double, so it is the nearest double to that figure.
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

// An empty optional becomes JSON null and a set one its value unchanged; used for counts, which
// need no rounding.
template <typename T>
json OrNull(const std::optional<T>& value)
{
    return value ? json(*value) : json(nullptr);
}

// The two-argument call OrNull(x, n) selects this overload, so a set double is rounded to n
// decimals first.
json OrNull(const std::optional<double>& value, int decimals)
{
    return value ? json(Rounded(*value, decimals)) : json(nullptr);
}

// An empty optional, such as a latency query the driver refused, is null; otherwise an object with
// "input" and "output".
json LatenciesJson(const std::optional<Latencies>& latencies)
{
    if (!latencies)
        return nullptr;
    return {{"input", latencies->input}, {"output", latencies->output}};
}

// Callbacks before start returned add those made before start was called to those made inside it.
// The thread count gains "or more" when saturated and is singular only for exactly one: e.g.
// "Callbacks: 998 of 1000.0 expected, ...; 2 threads".
std::string CallbacksLine(const StreamSummary& s)
{
    std::string line = "Callbacks: " + std::to_string(s.count);
    line += s.expected ? " of " + Fixed(*s.expected, 1) + " expected" : " (none expected: the run's marks are missing)";
    line += ", " + s.variant;
    line += "; " + std::to_string(s.beforeStartCalled + s.insideStart) + " before start returned, " + std::to_string(s.afterStop) +
            " after stop returned; " + std::to_string(s.threads) + (s.threadsSaturated ? " or more" : "") +
            (s.threads == 1 ? " thread" : " threads");
    if (s.skipped > 0)
        line += "; " + std::to_string(s.skipped) + " buffers skipped";
    if (s.firstAfterMs)
        line += "; the first " + Fixed(*s.firstAfterMs, 1) + " ms after start returned";
    return line + "\n";
}

// The early return covers an unset median; past it, p99Us and maxUs are dereferenced too, so they
// must be set whenever medianUs is. The burst clause needs a burst size above 1 and a known
// interval. The host's late share is a fraction shown as a percentage: 0.0123 prints "1.2 %".
std::string PeriodLine(const StreamSummary& s)
{
    std::string line = "Period: " + Fixed(s.nominalUs, 1) + " us nominal";
    if (!s.medianUs)
        return line + "; not measured (fewer than two buffer switches while running)\n";
    return line + ", median " + Fixed(*s.medianUs, 1) + ", p99 " + Fixed(*s.p99Us, 1) + ", max " + Fixed(*s.maxUs, 1) + " us" +
           (s.burstSize && *s.burstSize > 1 && s.burstIntervalUs
                ? "; in bursts of " + std::to_string(*s.burstSize) + " every " + Fixed(*s.burstIntervalUs, 1) + " us"
                : "") +
           "; " + std::to_string(s.lateCount.value_or(0)) + " late" +
           (s.hostLateShare && *s.hostLateShare > 0
                ? " (the machine held our own thread at an audio thread's priority back in " + Fixed(*s.hostLateShare * 100, 1) + " % of the periods)"
                : "") +
           "\n";
}

// The host-clock part and the driver part are independent: either can be missing. The ppm
// deviation is signed with no decimals, and its uncertainty is added only when known.
std::string ClockLine(const StreamSummary& s)
{
    std::string line = "Clock: ";
    line += s.measuredRate ? Fixed(*s.measuredRate, 1) + " Hz by the host's clock (" + Signed(*s.ppm, 0) + " ppm" +
                                 (s.ppmUncertainty ? ", within " + Fixed(*s.ppmUncertainty, 0) : "") + ")"
                           : "not measured (too few buffer switches)";
    if (s.driverRate)
        line += "; " + Fixed(*s.driverRate, 1) + " Hz by the driver's time info (" + Signed(*s.driverPpm, 0) + " ppm)";
    else
        line += "; no valid time info from the driver";
    return line + "\n";
}

// "Not measured" only when both the advancing count and the swapped-halves count are unset. The
// fault total counts an unset count as 0, and "ok" also needs no steps without valid flags. Each
// nonzero count is then appended in a fixed order.
std::string PositionLine(const StreamSummary& s)
{
    if (!s.advancing && !s.halvesSwapped)
        return "Position: not measured (no time info and no answered poll while running)\n";
    const uint64_t faults = s.stuck.value_or(0) + s.jumps.value_or(0) + s.backwards.value_or(0) + s.halvesSwapped.value_or(0) +
                            s.provenSkipped;
    std::string line = "Position: ";
    line += faults == 0 && s.flagsMissing == 0 ? "ok, " : "problems, ";
    line += std::to_string(s.advancing.value_or(0)) + " of " + std::to_string(s.positionSteps) + " steps as expected";
    if (s.stuck.value_or(0))
        line += ", " + std::to_string(*s.stuck) + " stuck";
    if (s.jumps.value_or(0))
        line += ", " + std::to_string(*s.jumps) + " jumps";
    if (s.backwards.value_or(0))
        line += ", " + std::to_string(*s.backwards) + " backwards";
    if (s.halvesSwapped.value_or(0))
        line += ", " + std::to_string(*s.halvesSwapped) + " with halves swapped";
    if (s.provenSkipped)
        line += ", " + std::to_string(s.provenSkipped) + (s.provenSkipped == 1 ? " buffer" : " buffers") + " skipped";
    if (s.flagsMissing)
        line += ", " + std::to_string(s.flagsMissing) + " without valid flags";
    return line + "\n";
}

// An unset optional prints as "refused".
std::string LatencyText(const std::optional<Latencies>& latencies)
{
    return latencies ? std::to_string(latencies->input) + " in / " + std::to_string(latencies->output) + " out" : "refused";
}

// The outputReady figure appears only when the run was set to call outputReady; the figure from
// before createBuffers follows in parentheses.
std::string LatenciesLine(const StreamSummary& s)
{
    std::string line = "Latencies: " + LatencyText(s.afterBuffers) + " after createBuffers";
    if (s.settings.outputReady)
        line += ", " + LatencyText(s.afterOutputReady) + " after outputReady";
    line += " (" + LatencyText(s.beforeBuffers) + " before); ";
    line += s.changeCount == 0 ? std::string("no changes") : std::to_string(s.changeCount) + " changes notified";
    return line + "\n";
}

}  // namespace

// The lines always come in the same order, with the dropped-events note before the findings. Each
// severity name is padded or cut to eight characters by resize, so the codes line up: a
// five-letter name gets three spaces.
std::string StreamText(const StreamSummary& s, const std::vector<Finding>& findings)
{
    std::string text = CallbacksLine(s) + PeriodLine(s) + ClockLine(s) + PositionLine(s) + LatenciesLine(s);
    if (s.dropped > 0) {
        text += "Our event queue dropped " + std::to_string(s.dropped) +
                " events: nothing is judged across them, and they do not count as missing callbacks\n";
    }
    if (findings.empty())
        return text + "Findings: none\n";
    text += "Findings:\n";
    for (const Finding& finding : findings) {
        std::string severity = SeverityName(finding.severity);
        severity.resize(8, ' ');
        text += "  " + severity + finding.code + ": " + finding.message + ". Fix: " + finding.fix + ".\n";
    }
    return text;
}

namespace {

// Each bin is written as a five-element array [atSeconds, min, median, max, count] rather than an
// object, with times to 4 decimals and values to 1.
json TimeSeriesJson(const TimeSeries& series)
{
    json bins = json::array();
    for (const SeriesBin& bin : series.bins)
        bins.push_back({Rounded(bin.atSeconds, 4), Rounded(bin.min, 1), Rounded(bin.median, 1), Rounded(bin.max, 1),
                        bin.count});
    return {{"binSeconds", Rounded(series.binSeconds, 6)}, {"bins", bins}};
}

}  // namespace

// The three time series keep their own bin widths; the histogram's counts are written as they are
// and its bin width is rounded to 3 decimals.
json SeriesJson(const RunSeries& series)
{
    return {{"gapsUs", TimeSeriesJson(series.gaps)},
            {"clockResidualUs", TimeSeriesJson(series.clock)},
            {"stallsUs", TimeSeriesJson(series.stalls)},
            {"gapHistogram", {{"binUs", Rounded(series.histogramBinUs, 3)}, {"counts", series.histogram}}}};
}

// "late" stays null when the late count is unset, otherwise it lists each late time in seconds to
// 6 decimals. The skip list is an array only when there were position steps, else null.
json StreamSections(const StreamSummary& s, const std::vector<Finding>& findings)
{
    json late = nullptr;
    if (s.lateCount) {
        late = json::array();
        for (double seconds : s.late)
            late.push_back(Rounded(seconds, 6));
    }
    json skips = nullptr;
    if (s.positionSteps > 0)
        skips = json::array();
    for (const ProvenSkipFigure& skip : s.provenSkipList)
        skips.push_back({{"atSeconds", Rounded(skip.atSeconds, 6)}, {"buffers", skip.buffers}, {"machineStalled", skip.machineStalled}});
    json changes = json::array();
    for (const std::optional<Latencies>& change : s.changes)
        changes.push_back(LatenciesJson(change));
    json findingsJson = json::array();
    for (const Finding& finding : findings) {
        findingsJson.push_back({{"code", finding.code},
                                {"severity", SeverityName(finding.severity)},
                                {"message", finding.message},
                                {"fix", finding.fix}});
    }
    // "beforeStart" adds the same two counts as the text line, and "skippedBuffers" is null
    // without position steps, matching the "skips" list.
    return {
        {"settings",
         {{"bufferSize", s.settings.bufferSize},
          {"sampleRate", s.settings.sampleRate},
          {"seconds", s.settings.seconds},
          {"inputs", s.settings.inputs},
          {"outputs", s.settings.outputs},
          {"outputReady", s.settings.outputReady}}},
        {"callbacks",
         {{"count", s.count},
          {"expected", OrNull(s.expected, 1)},
          {"variant", s.variant},
          {"beforeStart", s.beforeStartCalled + s.insideStart},
          {"afterStop", s.afterStop},
          {"indexErrors", OrNull(s.indexErrors)},
          {"threads", s.threads},
          {"dropped", s.dropped},
          {"firstAfterMs", OrNull(s.firstAfterMs, 3)}}},
        {"period",
         {{"nominalUs", Rounded(s.nominalUs, 3)},
          {"medianUs", OrNull(s.medianUs, 3)},
          {"p99Us", OrNull(s.p99Us, 3)},
          {"maxUs", OrNull(s.maxUs, 3)},
          {"late", late},
          {"lateCount", OrNull(s.lateCount)},
          {"hostLateShare", OrNull(s.hostLateShare, 4)},
          {"latePeriods", s.latePeriods},
          {"burstSize", OrNull(s.burstSize)},
          {"burstIntervalUs", OrNull(s.burstIntervalUs, 3)}}},
        {"clock",
         {{"measuredRate", OrNull(s.measuredRate, 3)},
          {"ppm", OrNull(s.ppm, 1)},
          {"ppmUncertainty", OrNull(s.ppmUncertainty, 1)},
          {"driverRate", OrNull(s.driverRate, 3)},
          {"driverPpm", OrNull(s.driverPpm, 1)}}},
        {"position",
         {{"advancing", OrNull(s.advancing)},
          {"stuck", OrNull(s.stuck)},
          {"jumps", OrNull(s.jumps)},
          {"backwards", OrNull(s.backwards)},
          {"halvesSwapped", OrNull(s.halvesSwapped)},
          {"skippedBuffers", s.positionSteps > 0 ? json(s.provenSkipped) : json(nullptr)},
          {"skips", skips}}},
        {"latencies",
         {{"beforeBuffers", LatenciesJson(s.beforeBuffers)},
          {"afterBuffers", LatenciesJson(s.afterBuffers)},
          {"afterOutputReady", LatenciesJson(s.afterOutputReady)},
          {"changes", changes}}},
        {"findings", findingsJson},
    };
}
