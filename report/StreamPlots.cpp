/*
 * Turns one stream document's JSON into the timing section of the report page. The section holds
 * SVG plots of the callback gaps over time, the gaps' histogram, and the clock residual with its
 * fitted line. When the document has a loopback object, it also holds a table, a round-trip plot
 * and a dropout timeline. StreamPlots works out the run's length once and passes it to each
 * section so their time axes agree. Each section reads members through Member and Number, so a
 * missing or wrongly typed member becomes nullopt, a default or an empty section, never a throw;
 * it then builds a Plot, adds marks in drawing order and returns Plot::html with a caption.
 */
#include "report/StreamPlots.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "report/Html.h"
#include "report/Svg.h"

using nlohmann::json;

namespace {

// A missing member or one of any other type gives nullopt; integer and floating members read alike
// as double.
std::optional<double> Number(const json& object, const char* key)
{
    const json& value = Member(object, key);
    if (value.is_number())
        return value.get<double>();
    return std::nullopt;
}

double NumberOr(const json& object, const char* key, double otherwise)
{
    return Number(object, key).value_or(otherwise);
}

// The dash pattern attribute is added only when one is given; without it the result has colour and
// width alone.
std::string Stroke(const char* colour, const char* width, const char* dash = nullptr)
{
    return Cat(dash ? "stroke='{}' stroke-width='{}' stroke-dasharray='{}'" : "stroke='{}' stroke-width='{}'",
               {colour, width, dash ? dash : ""});
}

struct Bin {
    double at = 0;  // the bin's middle, s
    double min = 0;
    double median = 0;
    double max = 0;
    double count = 0;
};

// Each usable bin is an array of at least five numbers: start in seconds, min, median, max and
// count. An entry that is shorter or holds any non-number element is skipped. `at` is moved to the
// bin's middle, so a bin starting at 2 s with binSeconds 0.5 is plotted at 2.25 s.
std::vector<Bin> BinsOf(const json& series)
{
    std::vector<Bin> bins;
    const double width = NumberOr(series, "binSeconds", 0);
    for (const json& bin : Member(series, "bins")) {
        if (!bin.is_array() || bin.size() < 5 || !std::all_of(bin.begin(), bin.end(), [](const json& v) { return v.is_number(); }))
            continue;
        bins.push_back({bin[0].get<double>() + width / 2, bin[1].get<double>(), bin[2].get<double>(), bin[3].get<double>(),
                        bin[4].get<double>()});
    }
    return bins;
}

// Takes the singular only when n rounds to 1, so 0 and 2 both take the plural; the count is
// printed with no decimals.
std::string Plural(double n, const char* one, const char* many)
{
    return Cat("{} {}", {Fixed(n, 0), std::round(n) == 1 ? one : many});
}

// Gaps between callbacks over time, in ms.
std::string GapsPlot(const json& stream, const std::string& id, double seconds)
{
    const json& series = Member(stream, "series");
    const json& period = Member(stream, "period");
    // The series is in microseconds; every value drawn or printed from it is divided by 1000 into
    // ms.
    const std::vector<Bin> bins = BinsOf(Member(series, "gapsUs"));
    const double nominal = NumberOr(period, "nominalUs", 0) / 1000;
    if (bins.empty() || nominal <= 0)
        return "<p>No callback gaps to plot: fewer than two callbacks came while running.</p>\n";
    double top = 0;
    double longestAt = 0;
    double median = 0;
    // top keeps the longest gap in ms and longestAt the middle of its bin. The test compares µs
    // with top*1000, and ties keep the earlier bin. median is the highest bin median, used only to
    // keep the median line inside the frame.
    for (const Bin& bin : bins) {
        if (bin.max > top * 1000) {
            top = bin.max / 1000;
            longestAt = bin.at;
        }
        median = std::max(median, bin.median / 1000);
    }
    // Up to six periods shown; a gap beyond runs to the frame's top.
    const double high = RoundUp(std::max({2 * nominal, std::min(top, 6 * nominal), median * 1.2}) * 1.05);
    const std::vector<Bin> stalls = BinsOf(Member(series, "stallsUs"));
    // Stalls are summed from the bins' counts, not the number of bins, since one bin may hold
    // several.
    double stallCount = 0;
    for (const Bin& stall : stalls)
        stallCount += stall.count;
    const json& late = Member(period, "late");
    // lateCount is the total number of late callbacks; `late` lists only the times to mark, which
    // may be fewer.
    const double lateCount = NumberOr(period, "lateCount", 0);
    const double binSeconds = NumberOr(Member(series, "gapsUs"), "binSeconds", 0);

    Plot plot(id + "-gaps", "Callback gaps over time",
              Cat("For each {} ms of the run: the shortest to the longest gap between successive callbacks as a "
                  "vertical bar, the median as a line, against the nominal period of {} ms. Triangles at the top: "
                  "late callbacks; at the bottom: stalls of the machine.",
                  {Fixed(binSeconds * 1000, 0), Fixed(nominal, 3)}),
              {0, seconds, "time since start (s)"}, {0, high, "gap between callbacks (ms)"});
    plot.legend({{"shortest to longest", Colour::SkyBlue},
                 {"median", Colour::Blue},
                 {Cat("nominal {} ms", {Fixed(nominal, 3)}), Colour::Black},
                 {"late callback", Colour::Orange},
                 {"machine stall", Colour::Vermillion}});
    std::vector<std::pair<double, std::pair<double, double>>> ranges;
    std::vector<std::pair<double, double>> medians;
    for (const Bin& bin : bins) {
        ranges.push_back({bin.at, {bin.min / 1000, bin.max / 1000}});
        medians.push_back({bin.at, bin.median / 1000});
    }
    // The order sets the layering: range bars at the bottom, the dashed nominal line over them,
    // then the median line, then the markers.
    plot.bars(ranges, Stroke(Colour::SkyBlue, "2.5"));
    plot.horizontal(nominal, Stroke(Colour::Black, "1.2", "6 4"));
    plot.polyline(medians, Stroke(Colour::Blue, "1.8"));
    std::vector<std::pair<double, std::string>> lateMarks;
    if (late.is_array())
        for (const json& at : late)
            if (at.is_number())
                lateMarks.push_back({at.get<double>(), Cat("late callback at {} s", {Fixed(at.get<double>(), 3)})});
    // `true` puts the late triangles on the frame's top edge, pointing down; the stalls go on the
    // bottom edge, pointing up.
    plot.markers(lateMarks, true, Colour::Orange);
    std::vector<std::pair<double, std::string>> stallMarks;
    for (const Bin& stall : stalls)
        stallMarks.push_back({stall.at, Cat("{} near {} s, the longest {} ms", {Plural(stall.count, "stall", "stalls"),
                                                                              Fixed(stall.at, 2), Fixed(stall.max / 1000, 1)})});
    plot.markers(stallMarks, false, Colour::Vermillion);

    std::string caption;
    Put(caption, "The median gap is {} ms against {} ms nominal; the longest {} ms, near {} s{}. {} (over 1.5 periods)",
        {Fixed(NumberOr(period, "medianUs", 0) / 1000, 3), Fixed(nominal, 3), Fixed(top, 3), Fixed(longestAt, 2),
         top > high ? " (beyond the plot's top)" : "", Plural(lateCount, "late callback", "late callbacks")});
    // When the document lists fewer late times than it counts, the caption says how many of them
    // were marked.
    if (lateCount > static_cast<double>(lateMarks.size()))
        Put(caption, ", the first {} marked", {Fixed(static_cast<double>(lateMarks.size()), 0)});
    Put(caption, "; {} of the machine itself (our own thread held back at an audio thread's priority), which can make a "
                 "callback late without the driver's fault.",
        {Plural(stallCount, "stall", "stalls")});
    return plot.html(caption);
}

std::string HistogramPlot(const json& stream, const std::string& id)
{
    const json& histogram = Member(Member(stream, "series"), "gapHistogram");
    const json& counts = Member(histogram, "counts");
    const double width = NumberOr(histogram, "binUs", 0) / 1000;
    // Unlike GapsPlot, a missing histogram gives an empty string, so the plot is simply left out.
    if (!counts.is_array() || counts.empty() || width <= 0)
        return "";
    // most starts at 1, so the count axis reaches at least RoundUp(1.5) = 2 even when every count
    // is zero.
    double most = 1;
    double total = 0;
    for (const json& n : counts)
        if (n.is_number()) {
            most = std::max(most, n.get<double>());
            total += n.get<double>();
        }
    // Each bin is a sixteenth of the nominal period, so the period is 16 widths. With binUs 625,
    // bins are 0.625 ms wide and the dashed line sits at 10 ms.
    const double nominal = width * 16;
    const double span = width * static_cast<double>(counts.size());
    // The log axis starts below 1, so a bin holding a single gap still rises visibly from the
    // floor.
    const double floor = 0.8;
    // A largest count of 4000 gives 6000, which RoundUp takes to 10000.
    const double high = RoundUp(most * 1.5);
    Plot plot(id + "-histogram", "Gaps between callbacks, counted",
              "How many gaps fell in each sixteenth of the nominal period, on a logarithmic count scale; the last bar "
              "holds every gap of three periods or more.",
              {0, span, "gap between callbacks (ms)"}, {floor, high, "callbacks (log scale)", true});
    double longer = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        const double n = counts[i].is_number() ? counts[i].get<double>() : 0;
        // Empty bins are skipped, since a zero count has no place on a log scale.
        if (n <= 0)
            continue;
        const double from = width * static_cast<double>(i);
        // The last bin is the overflow bin; it gets its own colour and its count goes into the
        // caption.
        const bool rest = i + 1 == counts.size();
        plot.bar(from, from + width, n, floor, rest ? Colour::Vermillion : Colour::Blue,
                 rest ? Cat("{} gaps of three periods or more", {Fixed(n, 0)})
                      : Cat("{} gaps of {} to {} ms", {Fixed(n, 0), Fixed(from, 3), Fixed(from + width, 3)}));
        if (rest)
            longer = n;
    }
    plot.line(nominal, floor, nominal, high, Stroke(Colour::Black, "1", "6 4"), "");
    return plot.html(Cat("{} gaps; the dashed line is the nominal period, {} ms. {}",
                         {Fixed(total, 0), Fixed(nominal, 3),
                          longer > 0 ? Cat("{} reached three periods or more (the last bar).", {Fixed(longer, 0)})
                                     : std::string("None reached three periods.")}));
}

std::string ClockPlot(const json& stream, const std::string& id, double seconds)
{
    const std::vector<Bin> bins = BinsOf(Member(Member(stream, "series"), "clockResidualUs"));
    const json& clock = Member(stream, "clock");
    const std::optional<double> ppm = Number(clock, "ppm");
    // Fewer than two usable bins give no plot at all.
    if (bins.size() < 2)
        return "";
    // The fitted line goes along the lower envelope, as the fit does; late
    // callbacks above it run off the top.
    double low = bins[0].min;
    double high = bins[0].min;
    double anchor = 1e300;
    for (const Bin& bin : bins) {
        low = std::min(low, bin.min);
        // high follows the highest bin minimum, not the maximum, so late callbacks do not stretch
        // the axis.
        high = std::max(high, bin.min);
        if (ppm)
            anchor = std::min(anchor, bin.min + *ppm * bin.at);
    }
    // The spread is at least 50 µs, and the axis runs 15% of it below and 150% above. For low −20
    // and high 10, the spread is 50, so the axis runs from −27.5 to 85 µs.
    const double spread = std::max(high - low, 50.0);
    const Axis y{low - spread * 0.15, high + spread * 1.5, "callback time less nominal (\xC2\xB5s)"};
    Plot plot(id + "-clock", "The driver's clock against the nominal rate",
              "Each callback's time less the time its buffer would have on a clock at exactly the nominal rate, in "
              "microseconds: flat for an exact clock, a slope for a fast or slow one. Bars: the range per bin; line: "
              "the earliest callback per bin, which a late one cannot move; dashed: the fitted line.",
              {0, seconds, "time since start (s)"}, y);
    plot.legend({{"range", Colour::SkyBlue}, {"earliest (what the fit follows)", Colour::Blue}, {"fitted line", Colour::Vermillion}});
    std::vector<std::pair<double, std::pair<double, double>>> ranges;
    std::vector<std::pair<double, double>> earliest;
    for (const Bin& bin : bins) {
        // The tops of the range bars are capped at the axis top.
        ranges.push_back({bin.at, {bin.min, std::min(bin.max, y.high)}});
        earliest.push_back({bin.at, bin.min});
    }
    plot.bars(ranges, Stroke(Colour::SkyBlue, "2.5"));
    plot.polyline(earliest, Stroke(Colour::Blue, "1.8"));
    std::string caption;
    if (ppm) {
        // Sampled along the run so that the frame clips it.
        std::vector<std::pair<double, double>> line;
        // Thirty-three points from zero to the run's end; a point is kept only when plot.insideY
        // accepts its value.
        for (int i = 0; i <= 32; ++i) {
            const double t = seconds * i / 32;
            // The residual falls by ppm µs for each second, which is why the caption gives the
            // slope as −ppm.
            const double r = anchor - *ppm * t;
            if (plot.insideY(r))
                line.push_back({t, r});
        }
        plot.polyline(line, Stroke(Colour::Vermillion, "1.5", "8 4"));
        const std::optional<double> uncertainty = Number(clock, "ppmUncertainty");
        const std::optional<double> rate = Number(clock, "measuredRate");
        // A missing rate prints "-". The ± sign and the uncertainty appear together, and only when
        // ppmUncertainty is present.
        Put(caption, "Measured rate {} Hz: {} ppm{}{} against the nominal rate by the machine's clock (a slope of {} \xC2\xB5s per second).",
            {rate ? std::string_view(Fixed(*rate, 3)) : std::string_view("-"), SignedFixed(*ppm, 1),
             uncertainty ? " \xC2\xB1 " : "", uncertainty ? Fixed(*uncertainty, 1) : Figure(""), SignedFixed(-*ppm, 1)});
    } else {
        caption = "The run was too short for a clock figure.";
    }
    // The driver's own figure is appended after either caption, including the too-short one.
    if (const std::optional<double> driverPpm = Number(clock, "driverPpm"))
        Put(caption, " By the driver's own sample position and system time: {} ppm.", {SignedFixed(*driverPpm, 1)});
    return plot.html(caption);
}

std::string LoopSection(const json& stream, const std::string& id, double seconds)
{
    const json& loop = Member(stream, "loopback");
    if (!loop.is_object())
        return "";
    // Converts samples to ms. It is 0 when absent, and then every ms cell shows "-".
    const double rate = NumberOr(Member(stream, "settings"), "sampleRate", 0);
    std::string html = Cat("<h3>The loop: output {} to input {}</h3>\n",
                           {Fixed(NumberOr(loop, "output", 0), 0), Fixed(NumberOr(loop, "input", 0), 0)});
    // When noLoop is true, only the heading and a note are returned: no table, plot or timeline.
    if (Member(loop, "noLoop").is_boolean() && Member(loop, "noLoop").get<bool>())
        return html + "<p>Nothing came back: no loop to measure.</p>\n";
    const auto measured = Number(loop, "measuredSamples");
    const auto reported = Number(loop, "reportedSamples");
    const auto difference = Number(loop, "differenceSamples");
    // 480 samples at 48000 Hz give 10.000 ms; a missing value or no rate gives "-".
    const auto ms = [&](std::optional<double> samples, bool sign = false) {
        if (!samples || rate <= 0)
            return std::string("-");
        const double value = *samples / rate * 1000;
        return Cat("{} ms", {sign ? SignedFixed(value, 3) : Fixed(value, 3)});
    };
    const auto samples = [](std::optional<double> value, int decimals, bool sign = false) {
        return value ? Cat("{} samples", {sign ? SignedFixed(*value, decimals) : Fixed(*value, decimals)}) : std::string("-");
    };
    // An empty second value makes the first cell span both columns, as the single-valued rows
    // below use.
    const auto row = [&](const char* name, const std::string& first, const std::string& second) {
        if (second.empty())
            Put(html, "<tr><th>{}</th><td colspan='2'>{}</td></tr>\n", {name, first});
        else
            Put(html, "<tr><th>{}</th><td class='num'>{}</td><td class='num'>{}</td></tr>\n", {name, first, second});
    };
    const auto optional = [](std::optional<double> value, int decimals, const char* unit, bool sign) {
        return value ? Cat("{} {}", {sign ? SignedFixed(*value, decimals) : Fixed(*value, decimals), unit}) : std::string("-");
    };
    const json& polarity = Member(loop, "polarityInverted");
    html += "<table class='loop'><tbody>\n";
    row("measured round trip", samples(measured, 2), ms(measured));
    row("reported (input + output latency)", samples(reported, 0), ms(reported));
    row("measured less reported", samples(difference, 2, true), ms(difference, true));
    row("polarity", polarity.is_boolean() ? (polarity.get<bool>() ? "inverted" : "kept") : "-", "");
    row("gain", optional(Number(loop, "gainDb"), 2, "dB", true), "");
    row("noise before the signal", optional(Number(loop, "noiseDbfs"), 1, "dBFS", false), "");
    row("dropouts", Fixed(NumberOr(loop, "dropoutCount", 0), 0).str(), "");
    html += "</tbody></table>\n";

    // The estimates, thinned to a few hundred points.
    const json& estimates = Member(loop, "estimates");
    std::vector<std::pair<double, double>> points;
    if (estimates.is_array()) {
        // The stride is the count divided by 400, rounded up, and at least 1. For 1000 estimates
        // the stride is 3, giving indices 0 to 999 and at most 334 points; entries lacking either
        // number are dropped.
        const size_t stride = std::max<size_t>(1, (estimates.size() + 399) / 400);
        for (size_t i = 0; i < estimates.size(); i += stride)
            if (Number(estimates[i], "atSeconds") && Number(estimates[i], "samples"))
                points.push_back({*Number(estimates[i], "atSeconds"), *Number(estimates[i], "samples")});
    }
    // The plot is drawn when there are points or at least a measured figure.
    if (!points.empty() || measured) {
        // The range is seeded from the measured figure, else the first point, then widened to
        // every point and the reported figure.
        double low = measured.value_or(points.empty() ? 0 : points[0].second);
        double high = low;
        for (const auto& point : points) {
            low = std::min(low, point.second);
            high = std::max(high, point.second);
        }
        if (reported) {
            low = std::min(low, *reported);
            high = std::max(high, *reported);
        }
        // The pad is 15% of the range and at least 2 samples, so identical values still get a
        // visible band.
        const double pad = std::max((high - low) * 0.15, 2.0);
        Plot plot(id + "-loop", "Round trip over time",
                  "Each estimate of the round trip from output to input, in samples, with the measured figure and the "
                  "latency the driver reports as horizontal lines.",
                  {0, seconds, "time since start (s)"}, {low - pad, high + pad, "round trip (samples)"});
        plot.legend({{"estimates", Colour::Blue},
                     {Cat("measured {}", {measured ? std::string_view(Fixed(*measured, 2)) : std::string_view("-")}), Colour::Green},
                     {Cat("reported {}", {reported ? std::string_view(Fixed(*reported, 0)) : std::string_view("-")}), Colour::Vermillion}});
        if (measured)
            plot.horizontal(*measured, Stroke(Colour::Green, "2.5"));
        if (reported)
            plot.horizontal(*reported, Stroke(Colour::Vermillion, "1.5", "6 4"));
        // On top: the estimates, each a dot.
        plot.polyline(points, Stroke(Colour::Blue, "1.2"));
        plot.dots(points, Colour::Blue);
        std::string caption = Cat("Measured {} ({}), reported {} ({})", {samples(measured, 2), ms(measured), samples(reported, 0), ms(reported)});
        // The table row labels difference as measured less reported, so its negation is reported
        // less measured. Measured 1000 and reported 980 give a difference of 20, printed as "off
        // by -20.00 samples".
        if (difference)
            Put(caption, ": the driver's figure is off by {} samples.", {SignedFixed(-*difference, 2)});
        else
            caption += ".";
        html += plot.html(caption);
    }

    const json& dropouts = Member(loop, "dropouts");
    // The y axis runs from 0 to 1 with no label, which Plot::axes takes as a timeline and draws no
    // y ticks; the height is 110.
    Plot timeline(id + "-dropouts", "Dropouts on a timeline",
                  "Each dropout the loop found, at its time: samples dropped, added, a click, or one not resolved.",
                  {0, seconds, "time since start (s)"}, {0, 1, ""}, 110);
    timeline.legend({{"dropped", Colour::Vermillion}, {"added", Colour::Purple}, {"click", Colour::Orange}, {"unresolved", Colour::Grey}});
    size_t shown = 0;
    if (dropouts.is_array()) {
        for (const json& d : dropouts) {
            // No more than 500 dropouts are drawn.
            if (shown == 500)
                break;
            const std::string kind = Member(d, "kind").is_string() ? Member(d, "kind").get<std::string>() : "";
            // A missing or unknown kind is drawn grey, the legend's "unresolved".
            const char* colour = kind == "dropped" ? Colour::Vermillion
                                 : kind == "added" ? Colour::Purple
                                 : kind == "click" ? Colour::Orange
                                                   : Colour::Grey;
            const double at = NumberOr(d, "atSeconds", 0);
            const double count = NumberOr(d, "samples", 0);
            // Each dropout is a vertical stroke from 0.1 to 0.9 of the band. Its tooltip names the
            // kind and time, and the sample count when nonzero.
            timeline.line(at, 0.1, at, 0.9, Stroke(colour, "3"),
                          Cat("{} at {} s{}", {kind, Fixed(at, 3), count != 0 ? Cat(", {} samples", {Fixed(count, 0)}) : std::string()}));
            ++shown;
        }
    }
    // The count comes from dropoutCount, not from the array. The caption therefore notes when
    // fewer were drawn, whether because of the 500 cap or a shorter list.
    const double count = NumberOr(loop, "dropoutCount", 0);
    std::string caption = count == 0 ? std::string("No dropout: every sample that went out came back, in order.")
                                     : Plural(count, "dropout", "dropouts");
    if (count > 0 && static_cast<double>(shown) < count)
        Put(caption, ", the first {} shown", {Fixed(static_cast<double>(shown), 0)});
    if (count > 0)
        caption += "; each a click a listener hears.";
    // The timeline is added even when there is no dropout, with the all-clear caption.
    html += timeline.html(caption);
    return html;
}

}  // namespace

const json& Member(const json& object, const char* key)
{
    // One static null is returned by reference for every miss, so calls chain as Member(Member(a,
    // "x"), "y"). A range-for over a missing member runs zero times, because nlohmann iterates a
    // null value as empty.
    static const json null;
    if (!object.is_object())
        return null;
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

std::string StreamPlots(const json& stream, const std::string& id)
{
    const json& series = Member(stream, "series");
    // The run's length is widened to cover the last gap or clock bin. With settings.seconds 10 and
    // a last bin starting at 9.5 s with binSeconds 1, it becomes 10.5.
    double seconds = NumberOr(Member(stream, "settings"), "seconds", 0);
    for (const char* name : {"gapsUs", "clockResidualUs"}) {
        const json& bins = Member(Member(series, name), "bins");
        if (bins.is_array() && !bins.empty() && bins.back().is_array() && !bins.back().empty() && bins.back()[0].is_number())
            seconds = std::max(seconds, bins.back()[0].get<double>() + NumberOr(Member(series, name), "binSeconds", 0));
    }
    // The run's length falls back to 1 so the time axes never have an empty range.
    seconds = seconds > 0 ? seconds : 1;
    std::string html = "<h3>Timing</h3>\n";
    if (!series.is_object())
        html += "<p>This document has no series to plot (made before kestrova-cli wrote them, or the run did not get "
                "that far).</p>\n";
    else
        html += GapsPlot(stream, id, seconds) + HistogramPlot(stream, id) + ClockPlot(stream, id, seconds);
    // The loop section is added even without series, since it reads its own member.
    return html + LoopSection(stream, id, seconds);
}
