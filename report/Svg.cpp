/*
 * Builds SVG plots as strings. A Plot maps data values onto a fixed-width frame inside margins and
 * collects marks and legend entries into buffers in the order they are added. html() then wraps
 * axes, legend and marks in a figure with a title, a description and a caption. RoundUp and Ticks
 * choose round axis limits and tick positions: 1, 2 or 5 times a power of ten, or powers of ten on
 * a log axis. Coordinates are written with one decimal and texts pass through Escape.
 */
#include "report/Svg.h"

#include <algorithm>
#include <cmath>

#include "report/Html.h"

namespace {

// Margins in SVG units around the frame: tick labels on the left, the legend above, and x ticks
// and label below.
constexpr double Left = 64;
constexpr double Right = 16;
constexpr double Top = 28;
constexpr double Bottom = 44;

Figure N(double value)
{
    return Fixed(value, 1);
}

// A tick's text: as few decimals as the step needs.
Figure TickText(double value, double step)
{
    // Uses the fewest decimals, up to 6, that make step × 10^d whole: step 0.25 gives 2 and step 5
    // gives 0.
    int decimals = 0;
    while (decimals < 6 && std::abs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-6)
        ++decimals;
    return Fixed(value, decimals);
}

}  // namespace

// Returns the smallest of 1, 2, 5 or 10 times the value's power of ten that is not below the
// value: 63 gives 100, 0.3 gives 0.5, and 20 stays 20. The tolerance keeps an exact value from
// rounding past itself. Zero, negative or NaN gives 1.
double RoundUp(double value)
{
    if (!(value > 0))
        return 1;
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (double step : {1.0, 2.0, 5.0, 10.0})
        if (step * power >= value * (1 - 1e-9))
            return step * power;
    return 10 * power;
}

std::vector<double> Ticks(const Axis& axis, int wanted)
{
    std::vector<double> ticks;
    if (axis.log) {
        // One tick per power of ten from the first at or above low through high: 0.8 to 10000
        // gives 1, 10, 100, 1000 and 10000.
        for (double t = std::pow(10.0, std::ceil(std::log10(axis.low))); t <= axis.high * (1 + 1e-9); t *= 10)
            ticks.push_back(t);
        return ticks;
    }
    // For 0 to 100 with 5 wanted, the step is RoundUp(20) = 20, giving 0, 20 and so on up to 100.
    // A near-zero tick left by accumulated error is set to exactly 0.
    const double step = RoundUp((axis.high - axis.low) / std::max(wanted, 1));
    for (double t = std::ceil(axis.low / step) * step; t <= axis.high + step * 1e-9; t += step)
        ticks.push_back(std::abs(t) < step * 1e-9 ? 0 : t);
    return ticks;
}

Plot::Plot(std::string id, std::string title, std::string description, Axis x, Axis y, double height)
    : height_(height), id_(std::move(id)), title_(std::move(title)), description_(std::move(description)), x_(std::move(x)), y_(std::move(y))
{
    // An empty or reversed range is widened to one unit, so the mappings never divide by zero. A
    // log axis also needs a positive low.
    if (!(x_.high > x_.low))
        x_.high = x_.low + 1;
    if (!(y_.high > y_.low))
        y_.high = y_.low + 1;
    if (y_.log && !(y_.low > 0)) {
        y_.low = 1;
        y_.high = std::max(y_.high, 10.0);
    }
}

double Plot::x(double value) const
{
    const double share = (value - x_.low) / (x_.high - x_.low);
    // Values outside the axis are clamped to the frame's edge instead of dropped, so an overlong
    // gap runs to the top.
    return Left + std::clamp(share, 0.0, 1.0) * (Width - Left - Right);
}

double Plot::y(double value) const
{
    double share = 0;
    if (y_.log)
        share = value <= 0 ? 0 : (std::log10(value) - std::log10(y_.low)) / (std::log10(y_.high) - std::log10(y_.low));
    else
        share = (value - y_.low) / (y_.high - y_.low);
    // SVG y grows downward, so the top of the axis maps to Top and the bottom to height − Bottom.
    // On a log axis, a value at or below zero sits at the bottom.
    return height_ - Bottom - std::clamp(share, 0.0, 1.0) * (height_ - Top - Bottom);
}

void Plot::polyline(const std::vector<std::pair<double, double>>& points, const std::string& style)
{
    if (points.empty())
        return;
    Put(marks_, "<polyline fill='none' {} points='", {style});
    for (size_t i = 0; i < points.size(); ++i)
        Put(marks_, i ? " {},{}" : "{},{}", {N(x(points[i].first)), N(y(points[i].second))});
    marks_ += "'/>\n";
}

void Plot::bars(const std::vector<std::pair<double, std::pair<double, double>>>& segments, const std::string& style)
{
    if (segments.empty())
        return;
    // All segments go into one path, each a move to the bottom and a vertical line to the top.
    Put(marks_, "<path fill='none' {} d='", {style});
    for (const auto& [px, range] : segments) {
        const double top = y(range.second);
        // One pixel at least: a single value still shows.
        const double bottom = std::max(y(range.first), top + 1);
        Put(marks_, "M{} {}V{}", {N(x(px)), N(bottom), N(top)});
    }
    marks_ += "'/>\n";
}

void Plot::horizontal(double value, const std::string& style)
{
    const Figure at = N(y(value));
    Put(marks_, "<line {} x1='{}' x2='{}' y1='{}' y2='{}'/>\n", {style, N(Left), N(Width - Right), at, at});
}

void Plot::markers(const std::vector<std::pair<double, std::string>>& at, bool top, const char* colour)
{
    // Triangles 10 units wide sit one unit inside the frame; the tip points inward, down at the
    // top and up at the bottom.
    const double cy = top ? Top + 1 : height_ - Bottom - 1;
    const double tip = top ? cy + 8 : cy - 8;
    for (const auto& [px, text] : at) {
        const double cx = x(px);
        Put(marks_, "<polygon fill='{}' points='{},{} {},{} {},{}'><title>{}</title></polygon>\n",
            {colour, N(cx - 5), N(cy), N(cx + 5), N(cy), N(cx), N(tip), Escape(text)});
    }
}

void Plot::legend(const std::vector<std::pair<std::string, std::string>>& entries)
{
    double at = Left;
    for (const auto& [text, colour] : entries) {
        Put(legend_, "<rect x='{}' y='8' width='12' height='12' fill='{}'/><text x='{}' y='18'>{}</text>\n",
            {N(at), colour, N(at + 16), Escape(text)});
        // The next entry's x is estimated as 28 for the box and spacing plus 6.5 per byte of text,
        // so "median" advances 67.
        at += 28 + 6.5 * static_cast<double>(text.size());
    }
}

void Plot::line(double x1, double y1, double x2, double y2, const std::string& style, const std::string& title)
{
    Put(marks_, "<line {} x1='{}' x2='{}' y1='{}' y2='{}'>", {style, N(x(x1)), N(x(x2)), N(y(y1)), N(y(y2))});
    if (!title.empty())
        Put(marks_, "<title>{}</title>", {Escape(title)});
    marks_ += "</line>\n";
}

void Plot::bar(double x1, double x2, double value, double floor, const char* colour, const std::string& title)
{
    const double left = x(x1);
    const double top = y(value);
    // Each bar is inset half a unit and narrowed by one, leaving a gap between neighbours. Width
    // and height are at least one unit.
    Put(marks_, "<rect x='{}' y='{}' width='{}' height='{}' fill='{}'><title>{}</title></rect>\n",
        {N(left + 0.5), N(top), N(std::max(x(x2) - left - 1, 1.0)), N(std::max(y(floor) - top, 1.0)), colour, Escape(title)});
}

void Plot::dots(const std::vector<std::pair<double, double>>& points, const char* colour)
{
    if (points.empty())
        return;
    Put(marks_, "<path fill='none' stroke='{}' stroke-width='5' stroke-linecap='round' d='", {colour});
    for (const auto& [px, py] : points)
        Put(marks_, "M{} {}h0.1", {N(x(px)), N(y(py))});
    marks_ += "'/>\n";
}

std::string Plot::axes() const
{
    std::string svg;
    Put(svg, "<rect class='frame' x='{}' y='{}' width='{}' height='{}'/>\n",
        {N(Left), N(Top), N(Width - Left - Right), N(height_ - Top - Bottom)});
    const std::vector<double> xs = Ticks(x_, 8);
    // The label decimals follow the gap between the first two ticks; with a single tick, the step
    // is 1.
    const double xStep = xs.size() > 1 ? xs[1] - xs[0] : 1;
    for (double t : xs) {
        const Figure at = N(x(t));
        Put(svg, "<line class='grid' x1='{}' x2='{}' y1='{}' y2='{}'/><text x='{}' y='{}' text-anchor='middle'>{}</text>\n",
            {at, at, N(Top), N(height_ - Bottom), at, N(height_ - Bottom + 16), TickText(t, xStep)});
    }
    // An axis without a label is a timeline's: no ticks.
    const std::vector<double> ys = y_.label.empty() ? std::vector<double>{} : Ticks(y_, 5);
    const double yStep = ys.size() > 1 ? ys[1] - ys[0] : 1;
    for (double t : ys) {
        const Figure at = N(y(t));
        Put(svg, "<line class='grid' x1='{}' x2='{}' y1='{}' y2='{}'/><text x='{}' y='{}' text-anchor='end'>{}</text>\n",
            {N(Left), N(Width - Right), at, at, N(Left - 6), N(y(t) + 4), y_.log ? TickText(t, 1) : TickText(t, yStep)});
    }
    Put(svg, "<text class='label' x='{}' y='{}' text-anchor='middle'>{}</text>\n",
        {N((Left + Width - Right) / 2), N(height_ - 8), Escape(x_.label)});
    Put(svg, "<text class='label' transform='translate(14 {}) rotate(-90)' text-anchor='middle'>{}</text>\n",
        {N((Top + height_ - Bottom) / 2), Escape(y_.label)});
    return svg;
}

std::string Plot::html(const std::string& caption) const
{
    std::string out;
    Put(out,
        "<figure class='plot' id='{}'>\n<svg viewBox='0 0 {} {}' role='img' aria-labelledby='{}-t {}-d'>\n"
        "<title id='{}-t'>{}</title>\n<desc id='{}-d'>{}</desc>\n",
        {id_, N(Width), N(height_), id_, id_, id_, Escape(title_), id_, Escape(description_)});
    // Axes come first and marks last, so the data is drawn over the grid and frame.
    out += axes();
    out += legend_;
    out += marks_;
    Put(out, "</svg>\n<figcaption><strong>{}.</strong> {}</figcaption>\n</figure>\n", {Escape(title_), Escape(caption)});
    return out;
}
