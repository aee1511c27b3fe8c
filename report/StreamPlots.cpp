#include "report/StreamPlots.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "report/Html.h"
#include "report/Svg.h"

using nlohmann::json;

namespace {

const json& Member(const json& object, const char* key)
{
    static const json null;
    if (!object.is_object())
        return null;
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

std::optional<double> Number(const json& object, const char* key)
{
    const json& value = Member(object, key);
    if (value.is_number())
        return value.get<double>();
    return std::nullopt;
}

struct Bin {
    double at = 0;  // the bin's middle, s
    double min = 0;
    double median = 0;
    double max = 0;
    double count = 0;
};

std::vector<Bin> BinsOf(const json& series)
{
    std::vector<Bin> bins;
    const double width = Number(series, "binSeconds").value_or(0);
    for (const json& bin : Member(series, "bins")) {
        if (!bin.is_array() || bin.size() < 5 || !std::all_of(bin.begin(), bin.end(), [](const json& v) { return v.is_number(); }))
            continue;
        bins.push_back({bin[0].get<double>() + width / 2, bin[1].get<double>(), bin[2].get<double>(), bin[3].get<double>(),
                        bin[4].get<double>()});
    }
    return bins;
}

std::string Plural(double n, const char* one, const char* many)
{
    return Fixed(n, 0) + " " + (std::round(n) == 1 ? one : many);
}

// Gaps between callbacks over time, in ms.
std::string GapsPlot(const json& stream, const std::string& id, double seconds)
{
    const json& series = Member(stream, "series");
    const std::vector<Bin> bins = BinsOf(Member(series, "gapsUs"));
    const double nominal = Number(Member(stream, "period"), "nominalUs").value_or(0) / 1000;
    if (bins.empty() || nominal <= 0)
        return "<p>No callback gaps to plot: fewer than two callbacks came while running.</p>\n";
    double top = 0;
    double longestAt = 0;
    double median = 0;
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
    double stallCount = 0;
    for (const Bin& stall : stalls)
        stallCount += stall.count;
    const json& late = Member(Member(stream, "period"), "late");
    const double lateCount = Number(Member(stream, "period"), "lateCount").value_or(0);
    const double binSeconds = Number(Member(series, "gapsUs"), "binSeconds").value_or(0);

    Plot plot(id + "-gaps", "Callback gaps over time",
              "For each " + Fixed(binSeconds * 1000, 0) + " ms of the run: the shortest to the longest gap between "
              "successive callbacks as a vertical bar, the median as a line, against the nominal period of " +
                  Fixed(nominal, 3) + " ms. Triangles at the top: late callbacks; at the bottom: stalls of the machine.",
              {0, seconds, "time since start (s)"}, {0, high, "gap between callbacks (ms)"});
    plot.legend({{"shortest to longest", Colour::SkyBlue},
                 {"median", Colour::Blue},
                 {"nominal " + Fixed(nominal, 3) + " ms", Colour::Black},
                 {"late callback", Colour::Orange},
                 {"machine stall", Colour::Vermillion}});
    std::vector<std::pair<double, std::pair<double, double>>> ranges;
    std::vector<std::pair<double, double>> medians;
    for (const Bin& bin : bins) {
        ranges.push_back({bin.at, {bin.min / 1000, bin.max / 1000}});
        medians.push_back({bin.at, bin.median / 1000});
    }
    plot.bars(ranges, "stroke='" + std::string(Colour::SkyBlue) + "' stroke-width='2.5'");
    plot.horizontal(nominal, "stroke='#000' stroke-dasharray='6 4' stroke-width='1.2'", "");
    plot.polyline(medians, "stroke='" + std::string(Colour::Blue) + "' stroke-width='1.8'");
    std::vector<std::pair<double, std::string>> lateMarks;
    if (late.is_array())
        for (const json& at : late)
            if (at.is_number())
                lateMarks.push_back({at.get<double>(), "late callback at " + Fixed(at.get<double>(), 3) + " s"});
    plot.markers(lateMarks, true, Colour::Orange);
    std::vector<std::pair<double, std::string>> stallMarks;
    for (const Bin& stall : stalls)
        stallMarks.push_back({stall.at, Plural(stall.count, "stall", "stalls") + " near " + Fixed(stall.at, 2) +
                                            " s, the longest " + Fixed(stall.max / 1000, 1) + " ms"});
    plot.markers(stallMarks, false, Colour::Vermillion);

    std::string caption = "The median gap is " + Fixed(*Number(Member(stream, "period"), "medianUs") / 1000, 3) +
                          " ms against " + Fixed(nominal, 3) + " ms nominal; the longest " + Fixed(top, 3) + " ms, near " +
                          Fixed(longestAt, 2) + " s" + (top > high ? " (beyond the plot's top)" : "") + ". " +
                          Plural(lateCount, "late callback", "late callbacks") + " (over 1.5 periods)" +
                          (lateCount > static_cast<double>(lateMarks.size()) ? ", the first " + std::to_string(lateMarks.size()) + " marked" : "") +
                          "; " + Plural(stallCount, "stall", "stalls") +
                          " of the machine itself (our own thread held back at an audio thread's priority), which can "
                          "make a callback late without the driver's fault.";
    return plot.html(caption);
}

std::string HistogramPlot(const json& stream, const std::string& id)
{
    const json& histogram = Member(Member(stream, "series"), "gapHistogram");
    const json& counts = Member(histogram, "counts");
    const double width = Number(histogram, "binUs").value_or(0) / 1000;
    if (!counts.is_array() || counts.empty() || width <= 0)
        return "";
    double most = 1;
    double total = 0;
    for (const json& n : counts)
        if (n.is_number()) {
            most = std::max(most, n.get<double>());
            total += n.get<double>();
        }
    const double nominal = width * 16;
    const double span = width * static_cast<double>(counts.size());
    Plot plot(id + "-histogram", "Gaps between callbacks, counted",
              "How many gaps fell in each sixteenth of the nominal period, on a logarithmic count scale; the last bar "
              "holds every gap of three periods or more.",
              {0, span, "gap between callbacks (ms)"}, {0.8, RoundUp(most * 1.5), "callbacks (log scale)", true});
    std::vector<std::pair<double, std::pair<double, double>>> bars;
    std::string last;
    for (size_t i = 0; i < counts.size(); ++i) {
        const double n = counts[i].is_number() ? counts[i].get<double>() : 0;
        if (n <= 0)
            continue;
        const double x0 = plot.x(width * static_cast<double>(i));
        const double x1 = plot.x(width * static_cast<double>(i + 1));
        const double y0 = plot.y(0.8);
        const double y1 = plot.y(n);
        const bool rest = i + 1 == counts.size();
        plot.raw("<rect x='" + Fixed(x0 + 0.5, 1) + "' y='" + Fixed(y1, 1) + "' width='" + Fixed(std::max(x1 - x0 - 1, 1.0), 1) +
                 "' height='" + Fixed(std::max(y0 - y1, 1.0), 1) + "' fill='" + (rest ? Colour::Vermillion : Colour::Blue) +
                 "'><title>" + Fixed(n, 0) + (rest ? " gaps of three periods or more" : " gaps of " + Fixed(width * static_cast<double>(i), 3) + " to " + Fixed(width * static_cast<double>(i + 1), 3) + " ms") +
                 "</title></rect>\n");
        if (rest)
            last = Fixed(n, 0);
    }
    const double x = plot.x(nominal);
    plot.raw("<line stroke='#000' stroke-dasharray='6 4' x1='" + Fixed(x, 1) + "' x2='" + Fixed(x, 1) + "' y1='28' y2='" +
             Fixed(plot.y(0.8), 1) + "'/>\n");
    return plot.html(Fixed(total, 0) + " gaps; the dashed line is the nominal period, " + Fixed(nominal, 3) + " ms." +
                     (last.empty() ? " None reached three periods." : " " + last + " reached three periods or more (the last bar)."));
}

std::string ClockPlot(const json& stream, const std::string& id, double seconds)
{
    const std::vector<Bin> bins = BinsOf(Member(Member(stream, "series"), "clockResidualUs"));
    const json& clock = Member(stream, "clock");
    const std::optional<double> ppm = Number(clock, "ppm");
    if (bins.size() < 2)
        return "";
    // The fitted line goes along the lower envelope, as the fit does; late
    // callbacks above it run off the top.
    double low = bins[0].min;
    double high = bins[0].min;
    double anchor = 1e300;
    for (const Bin& bin : bins) {
        low = std::min(low, bin.min);
        high = std::max(high, bin.min);
        if (ppm)
            anchor = std::min(anchor, bin.min + *ppm * bin.at);
    }
    const double spread = std::max(high - low, 50.0);
    Axis y{low - spread * 0.15, high + spread * 1.5, "callback time less nominal (\xC2\xB5s)"};
    Plot plot(id + "-clock", "The driver's clock against the nominal rate",
              "Each callback's time less the time its buffer would have on a clock at exactly the nominal rate, in "
              "microseconds: flat for an exact clock, a slope for a fast or slow one. Bars: the range per bin; line: "
              "the earliest callback per bin, which a late one cannot move; dashed: the fitted line.",
              {0, seconds, "time since start (s)"}, y);
    plot.legend({{"range", Colour::SkyBlue}, {"earliest (what the fit follows)", Colour::Blue}, {"fitted line", Colour::Vermillion}});
    std::vector<std::pair<double, std::pair<double, double>>> ranges;
    std::vector<std::pair<double, double>> earliest;
    for (const Bin& bin : bins) {
        ranges.push_back({bin.at, {bin.min, std::min(bin.max, y.high)}});
        earliest.push_back({bin.at, bin.min});
    }
    plot.bars(ranges, "stroke='" + std::string(Colour::SkyBlue) + "' stroke-width='2.5'");
    plot.polyline(earliest, "stroke='" + std::string(Colour::Blue) + "' stroke-width='1.8'");
    std::string caption;
    if (ppm) {
        // Sampled along the run so that the frame clips it.
        std::vector<std::pair<double, double>> line;
        for (int i = 0; i <= 32; ++i) {
            const double t = seconds * i / 32;
            const double r = anchor - *ppm * t;
            if (plot.insideY(r))
                line.push_back({t, r});
        }
        plot.polyline(line, "stroke='" + std::string(Colour::Vermillion) + "' stroke-width='1.5' stroke-dasharray='8 4'");
        const std::optional<double> uncertainty = Number(clock, "ppmUncertainty");
        caption = "Measured rate " + (Number(clock, "measuredRate") ? Fixed(*Number(clock, "measuredRate"), 3) + " Hz" : std::string("-")) +
                  ": " + SignedFixed(*ppm, 1) + " ppm" + (uncertainty ? " \xC2\xB1 " + Fixed(*uncertainty, 1) : std::string()) +
                  " against the nominal rate by the machine's clock (a slope of " + SignedFixed(-*ppm, 1) + " \xC2\xB5s per second).";
    } else {
        caption = "The run was too short for a clock figure.";
    }
    if (const std::optional<double> driverPpm = Number(clock, "driverPpm"))
        caption += " By the driver's own sample position and system time: " + SignedFixed(*driverPpm, 1) + " ppm.";
    return plot.html(caption);
}

std::string LoopSection(const json& stream, const std::string& id, double seconds)
{
    const json& loop = Member(stream, "loopback");
    if (!loop.is_object())
        return "";
    const double rate = Number(Member(stream, "settings"), "sampleRate").value_or(0);
    std::string html = "<h3>The loop: output " + Fixed(Number(loop, "output").value_or(0), 0) + " to input " +
                       Fixed(Number(loop, "input").value_or(0), 0) + "</h3>\n";
    if (Member(loop, "noLoop").is_boolean() && Member(loop, "noLoop").get<bool>())
        return html + "<p>Nothing came back: no loop to measure.</p>\n";
    const auto measured = Number(loop, "measuredSamples");
    const auto reported = Number(loop, "reportedSamples");
    const auto difference = Number(loop, "differenceSamples");
    const auto ms = [&](std::optional<double> samples) {
        return samples && rate > 0 ? Fixed(*samples / rate * 1000, 3) + " ms" : std::string("-");
    };
    const auto samples = [](std::optional<double> value, int decimals) {
        return value ? Fixed(*value, decimals) + " samples" : std::string("-");
    };
    html += "<table class='loop'><tbody>\n";
    html += "<tr><th>measured round trip</th><td class='num'>" + samples(measured, 2) + "</td><td class='num'>" + ms(measured) + "</td></tr>\n";
    html += "<tr><th>reported (input + output latency)</th><td class='num'>" + samples(reported, 0) + "</td><td class='num'>" + ms(reported) + "</td></tr>\n";
    html += "<tr><th>measured less reported</th><td class='num'>" +
            (difference ? SignedFixed(*difference, 2) + " samples" : std::string("-")) + "</td><td class='num'>" +
            (difference && rate > 0 ? SignedFixed(*difference / rate * 1000, 3) + " ms" : std::string("-")) + "</td></tr>\n";
    const json& polarity = Member(loop, "polarityInverted");
    html += "<tr><th>polarity</th><td colspan='2'>" +
            std::string(polarity.is_boolean() ? (polarity.get<bool>() ? "inverted" : "kept") : "-") + "</td></tr>\n";
    html += "<tr><th>gain</th><td colspan='2'>" + (Number(loop, "gainDb") ? SignedFixed(*Number(loop, "gainDb"), 2) + " dB" : std::string("-")) + "</td></tr>\n";
    html += "<tr><th>noise before the signal</th><td colspan='2'>" + (Number(loop, "noiseDbfs") ? Fixed(*Number(loop, "noiseDbfs"), 1) + " dBFS" : std::string("-")) + "</td></tr>\n";
    html += "<tr><th>dropouts</th><td colspan='2'>" + Fixed(Number(loop, "dropoutCount").value_or(0), 0) + "</td></tr>\n";
    html += "</tbody></table>\n";

    // The estimates, thinned to a few hundred points.
    const json& estimates = Member(loop, "estimates");
    std::vector<std::pair<double, double>> points;
    if (estimates.is_array()) {
        const size_t stride = std::max<size_t>(1, estimates.size() / 400 + (estimates.size() % 400 ? 1 : 0));
        for (size_t i = 0; i < estimates.size(); i += stride)
            if (Number(estimates[i], "atSeconds") && Number(estimates[i], "samples"))
                points.push_back({*Number(estimates[i], "atSeconds"), *Number(estimates[i], "samples")});
    }
    if (!points.empty() || measured) {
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
        const double pad = std::max((high - low) * 0.15, 2.0);
        Plot plot(id + "-loop", "Round trip over time",
                  "Each estimate of the round trip from output to input, in samples, with the measured figure and the "
                  "latency the driver reports as horizontal lines.",
                  {0, seconds, "time since start (s)"}, {low - pad, high + pad, "round trip (samples)"});
        plot.legend({{"estimates", Colour::Blue},
                     {"measured " + (measured ? Fixed(*measured, 2) : std::string("-")), Colour::Green},
                     {"reported " + (reported ? Fixed(*reported, 0) : std::string("-")), Colour::Vermillion}});
        if (measured)
            plot.horizontal(*measured, "stroke='" + std::string(Colour::Green) + "' stroke-width='2.5'", "");
        if (reported)
            plot.horizontal(*reported, "stroke='" + std::string(Colour::Vermillion) + "' stroke-dasharray='6 4' stroke-width='1.5'", "");
        // On top: the estimates, each a dot.
        plot.polyline(points, "stroke='" + std::string(Colour::Blue) + "' stroke-width='1.2'");
        std::string dots;
        for (const auto& [t, value] : points)
            dots += "M" + Fixed(plot.x(t), 1) + " " + Fixed(plot.y(value), 1) + "h0.1";
        if (!dots.empty())
            plot.raw("<path fill='none' stroke='" + std::string(Colour::Blue) + "' stroke-width='5' stroke-linecap='round' d='" + dots + "'/>\n");
        html += plot.html("Measured " + samples(measured, 2) + " (" + ms(measured) + "), reported " + samples(reported, 0) +
                          " (" + ms(reported) + ")" +
                          (difference ? ": the driver's figure is off by " + SignedFixed(-*difference, 2) + " samples." : "."));
    }

    const json& dropouts = Member(loop, "dropouts");
    Plot timeline(id + "-dropouts", "Dropouts on a timeline",
                  "Each dropout the loop found, at its time: samples dropped, added, a click, or one not resolved.",
                  {0, seconds, "time since start (s)"}, {0, 1, ""}, 110);
    timeline.legend({{"dropped", Colour::Vermillion}, {"added", Colour::Purple}, {"click", Colour::Orange}, {"unresolved", Colour::Grey}});
    size_t shown = 0;
    if (dropouts.is_array()) {
        for (const json& d : dropouts) {
            if (shown == 500)
                break;
            const std::string kind = Member(d, "kind").is_string() ? Member(d, "kind").get<std::string>() : "";
            const char* colour = kind == "dropped" ? Colour::Vermillion : kind == "added" ? Colour::Purple
                                 : kind == "click" ? Colour::Orange : Colour::Grey;
            const double at = Number(d, "atSeconds").value_or(0);
            const double x = timeline.x(at);
            timeline.raw("<line stroke='" + std::string(colour) + "' stroke-width='3' x1='" + Fixed(x, 1) + "' x2='" + Fixed(x, 1) +
                         "' y1='32' y2='62'><title>" + Escape(kind) + " at " + Fixed(at, 3) + " s" +
                         (Number(d, "samples") && *Number(d, "samples") != 0 ? ", " + Fixed(*Number(d, "samples"), 0) + " samples" : "") +
                         "</title></line>\n");
            ++shown;
        }
    }
    const double count = Number(loop, "dropoutCount").value_or(0);
    html += timeline.html(count == 0 ? "No dropout: every sample that went out came back, in order."
                                     : Plural(count, "dropout", "dropouts") + (static_cast<double>(shown) < count ? ", the first " + std::to_string(shown) + " shown" : "") +
                                           "; each a click a listener hears.");
    return html;
}

}  // namespace

std::string StreamPlots(const json& stream, const std::string& id)
{
    const json& series = Member(stream, "series");
    const double planned = Number(Member(stream, "settings"), "seconds").value_or(0);
    double seconds = planned;
    for (const char* name : {"gapsUs", "clockResidualUs"}) {
        const json& bins = Member(Member(series, name), "bins");
        if (bins.is_array() && !bins.empty() && bins.back().is_array() && !bins.back().empty() && bins.back()[0].is_number())
            seconds = std::max(seconds, bins.back()[0].get<double>() + Number(Member(series, name), "binSeconds").value_or(0));
    }
    seconds = seconds > 0 ? seconds : 1;
    std::string html = "<h3>Timing</h3>\n";
    if (!series.is_object())
        html += "<p>This document has no series to plot (made before kestrova-cli wrote them, or the run did not get "
                "that far).</p>\n";
    else
        html += GapsPlot(stream, id, seconds) + HistogramPlot(stream, id) + ClockPlot(stream, id, seconds);
    return html + LoopSection(stream, id, seconds);
}
