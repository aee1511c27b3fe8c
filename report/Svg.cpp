#include "report/Svg.h"

#include <algorithm>
#include <cmath>

#include "report/Html.h"

namespace {

constexpr double Left = 64;
constexpr double Right = 16;
constexpr double Top = 28;
constexpr double Bottom = 44;

std::string N(double value)
{
    return Fixed(value, 1);
}

// A tick's text: as few decimals as the step needs.
std::string TickText(double value, double step)
{
    int decimals = 0;
    while (decimals < 6 && std::abs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-6)
        ++decimals;
    return Fixed(value, decimals);
}

}  // namespace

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
        for (double t = std::pow(10.0, std::ceil(std::log10(axis.low))); t <= axis.high * (1 + 1e-9); t *= 10)
            ticks.push_back(t);
        return ticks;
    }
    const double step = RoundUp((axis.high - axis.low) / std::max(wanted, 1));
    for (double t = std::ceil(axis.low / step) * step; t <= axis.high + step * 1e-9; t += step)
        ticks.push_back(std::abs(t) < step * 1e-9 ? 0 : t);
    return ticks;
}

Plot::Plot(std::string id, std::string title, std::string description, Axis x, Axis y, double height)
    : height_(height), id_(std::move(id)), title_(std::move(title)), description_(std::move(description)), x_(std::move(x)), y_(std::move(y))
{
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
    return Left + std::clamp(share, 0.0, 1.0) * (Width - Left - Right);
}

double Plot::y(double value) const
{
    double share = 0;
    if (y_.log)
        share = value <= 0 ? 0 : (std::log10(value) - std::log10(y_.low)) / (std::log10(y_.high) - std::log10(y_.low));
    else
        share = (value - y_.low) / (y_.high - y_.low);
    return height_ - Bottom - std::clamp(share, 0.0, 1.0) * (height_ - Top - Bottom);
}

void Plot::polyline(const std::vector<std::pair<double, double>>& points, const std::string& style)
{
    if (points.empty())
        return;
    std::string list;
    for (const auto& [px, py] : points)
        list += (list.empty() ? "" : " ") + N(x(px)) + "," + N(y(py));
    marks_ += "<polyline fill='none' " + style + " points='" + list + "'/>\n";
}

void Plot::bars(const std::vector<std::pair<double, std::pair<double, double>>>& segments, const std::string& style)
{
    if (segments.empty())
        return;
    std::string path;
    for (const auto& [px, range] : segments) {
        const double top = y(range.second);
        double bottom = y(range.first);
        if (bottom - top < 1)
            bottom = top + 1;  // one pixel at least: a single value still shows
        path += "M" + N(x(px)) + " " + N(bottom) + "V" + N(top);
    }
    marks_ += "<path fill='none' " + style + " d='" + path + "'/>\n";
}

void Plot::horizontal(double value, const std::string& style, const std::string& label)
{
    const std::string at = N(y(value));
    marks_ += "<line " + style + " x1='" + N(Left) + "' x2='" + N(Width - Right) + "' y1='" + at + "' y2='" + at + "'/>\n";
    if (!label.empty())
        marks_ += "<text class='mark' x='" + N(Width - Right - 4) + "' y='" + N(y(value) - 4) +
                  "' text-anchor='end'>" + Escape(label) + "</text>\n";
}

void Plot::markers(const std::vector<std::pair<double, std::string>>& at, bool top, const char* colour)
{
    for (const auto& [px, text] : at) {
        const double cx = x(px);
        const double cy = top ? Top + 1 : height_ - Bottom - 1;
        const std::string points = top ? N(cx - 5) + "," + N(cy) + " " + N(cx + 5) + "," + N(cy) + " " + N(cx) + "," + N(cy + 8)
                                       : N(cx - 5) + "," + N(cy) + " " + N(cx + 5) + "," + N(cy) + " " + N(cx) + "," + N(cy - 8);
        marks_ += "<polygon fill='" + std::string(colour) + "' points='" + points + "'><title>" + Escape(text) +
                  "</title></polygon>\n";
    }
}

void Plot::legend(const std::vector<std::pair<std::string, std::string>>& entries)
{
    double at = Left;
    for (const auto& [text, colour] : entries) {
        legend_ += "<rect x='" + N(at) + "' y='8' width='12' height='12' fill='" + colour + "'/>";
        legend_ += "<text x='" + N(at + 16) + "' y='18'>" + Escape(text) + "</text>\n";
        at += 28 + 6.5 * static_cast<double>(text.size());
    }
}

std::string Plot::axes() const
{
    std::string svg = "<rect class='frame' x='" + N(Left) + "' y='" + N(Top) + "' width='" + N(Width - Left - Right) +
                      "' height='" + N(height_ - Top - Bottom) + "'/>\n";
    const std::vector<double> xs = Ticks(x_, 8);
    const double xStep = xs.size() > 1 ? xs[1] - xs[0] : 1;
    for (double t : xs) {
        const std::string at = N(x(t));
        svg += "<line class='grid' x1='" + at + "' x2='" + at + "' y1='" + N(Top) + "' y2='" + N(height_ - Bottom) + "'/>";
        svg += "<text x='" + at + "' y='" + N(height_ - Bottom + 16) + "' text-anchor='middle'>" + TickText(t, xStep) + "</text>\n";
    }
    // An axis without a label is a timeline's: no ticks.
    const std::vector<double> ys = y_.label.empty() ? std::vector<double>{} : Ticks(y_, 5);
    const double yStep = ys.size() > 1 ? ys[1] - ys[0] : 1;
    for (double t : ys) {
        const std::string at = N(y(t));
        svg += "<line class='grid' x1='" + N(Left) + "' x2='" + N(Width - Right) + "' y1='" + at + "' y2='" + at + "'/>";
        svg += "<text x='" + N(Left - 6) + "' y='" + N(y(t) + 4) + "' text-anchor='end'>" +
               (y_.log ? TickText(t, 1) : TickText(t, yStep)) + "</text>\n";
    }
    svg += "<text class='label' x='" + N((Left + Width - Right) / 2) + "' y='" + N(height_ - 8) +
           "' text-anchor='middle'>" + Escape(x_.label) + "</text>\n";
    svg += "<text class='label' transform='translate(14 " + N((Top + height_ - Bottom) / 2) +
           ") rotate(-90)' text-anchor='middle'>" + Escape(y_.label) + "</text>\n";
    return svg;
}

std::string Plot::html(const std::string& caption) const
{
    return "<figure class='plot' id='" + id_ + "'>\n<svg viewBox='0 0 " + N(Width) + " " + N(height_) +
           "' role='img' aria-labelledby='" + id_ + "-t " + id_ + "-d'>\n<title id='" + id_ + "-t'>" + Escape(title_) +
           "</title>\n<desc id='" + id_ + "-d'>" + Escape(description_) + "</desc>\n" + axes() + legend_ + marks_ +
           "</svg>\n<figcaption><strong>" + Escape(title_) + ".</strong> " + Escape(caption) + "</figcaption>\n</figure>\n";
}
