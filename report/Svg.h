#pragma once
// A small plot as inline SVG: a frame, axes with ticks and units, and the
// marks drawn in the plot's own coordinates. No script, no external file;
// its title and description are the plot's text alternative.

#include <string>
#include <utility>
#include <vector>

struct Axis {
    double low = 0;
    double high = 1;
    std::string label;  // with its unit, "time (s)"; none: no ticks either
    bool log = false;   // base 10; low above 0
};

// The Okabe-Ito colours: told apart with every common colour blindness.
namespace Colour {
constexpr const char* Black = "#000000";
constexpr const char* Orange = "#E69F00";
constexpr const char* SkyBlue = "#56B4E9";
constexpr const char* Green = "#009E73";
constexpr const char* Blue = "#0072B2";
constexpr const char* Vermillion = "#D55E00";
constexpr const char* Purple = "#CC79A7";
constexpr const char* Grey = "#999999";
}  // namespace Colour

class Plot {
public:
    static constexpr double Width = 720;

    // `id`: unique on the page; `title` and `description` for readers of
    // text and of screen readers.
    Plot(std::string id, std::string title, std::string description, Axis x, Axis y, double height = 260);

    // Page coordinates of a plot value, clamped to the frame.
    double x(double value) const;
    double y(double value) const;
    bool insideY(double value) const { return value >= y_.low && value <= y_.high; }

    // Marks; `style` is an SVG attribute list ("stroke='#000'").
    void polyline(const std::vector<std::pair<double, double>>& points, const std::string& style);
    // Vertical segments from .first to .second at x, as one path.
    void bars(const std::vector<std::pair<double, std::pair<double, double>>>& segments, const std::string& style);
    void horizontal(double value, const std::string& style);
    void line(double x1, double y1, double x2, double y2, const std::string& style, const std::string& title);
    // A bar from `floor` up to `value` between x1 and x2, with a title.
    void bar(double x1, double x2, double value, double floor, const char* colour, const std::string& title);
    // A round dot at each point.
    void dots(const std::vector<std::pair<double, double>>& points, const char* colour);
    // Small triangles at the frame's top (above) or on the x axis (below), each with a title.
    void markers(const std::vector<std::pair<double, std::string>>& at, bool top, const char* colour);
    void legend(const std::vector<std::pair<std::string, std::string>>& entries);  // text, colour
    void raw(const std::string& svg) { marks_ += svg; }

    // The <figure> with the SVG and `caption`.
    std::string html(const std::string& caption) const;

private:
    std::string axes() const;

    double height_;
    std::string id_;
    std::string title_;
    std::string description_;
    Axis x_;
    Axis y_;
    std::string marks_;
    std::string legend_;
};

// Tick values for an axis: about `wanted` round numbers within it.
std::vector<double> Ticks(const Axis& axis, int wanted);
// A round number at or above `value`: 1, 2 or 5 times a power of ten.
double RoundUp(double value);
