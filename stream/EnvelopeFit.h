#pragma once
// A straight line fitted under a cloud of points whose y can only be late:
// the time a callback was stamped against the frames delivered, or a
// driver's system time against its sample position. On a busy machine a
// stamp is often late by milliseconds but never early, so a least-squares
// line errs by thousands of ppm; the points' lower envelope does not.
//
// Bounded memory: the x axis is cut into windows and each window keeps only
// its point lowest against the nominal slope (a late point never wins while
// its window holds one on time). At most MaxWindows are kept; when full,
// pairs are merged and the width doubles, so any run fits in a few KiB.
//
// The line: of the lines that touch the lower convex hull of the kept points
// and lie under all of them, the one with the least summed vertical distance
// to them. That sum is n times (mean y minus the line's height at the mean
// x), so the answer is the hull edge spanning the mean x (as in Moon,
// Skelly and Towsley's clock-skew estimate for network delays).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class EnvelopeFit {
public:
    static constexpr size_t MaxWindows = 512;

    // nominalSlope: the expected y per x, to pick each window's lowest
    // point; firstWindow: the first windows' width in x.
    EnvelopeFit(double nominalSlope, int64_t firstWindow);

    // Points with x behind the current window are ignored (x runs forward).
    void add(int64_t x, int64_t y);

    // y per x; nullopt with fewer than three windows.
    std::optional<double> slope() const;
    // How far the slope may be off, in y per x, from the kept points alone:
    // three times the larger of the jackknife's spread (the line again
    // without each point in turn) and the least-squares standard error of
    // the points' scatter about the line. Envelope fits have no closed form;
    // the jackknife catches a line that rests on a lucky point, the scatter
    // a cloud too wide for its windows; twice missed the floor of jittery
    // stamps wandering between windows. Nullopt without a slope.
    std::optional<double> uncertainty() const;
    // The x covered from the first point to the last.
    int64_t spanX() const { return started_ ? lastX_ : 0; }
    size_t windows() const { return points_.size() + (hasCurrent_ ? 1 : 0); }

    size_t footprintBytes() const { return sizeof(*this) + points_.capacity() * sizeof(Point); }

private:
    struct Point {
        int64_t window = 0;
        int64_t x = 0;  // from the first point
        int64_t y = 0;
        double residual = 0;  // y against the nominal line
    };

    std::vector<Point> kept() const;
    static std::optional<double> Fit(const std::vector<Point>& points, size_t left);
    void close();
    void merge();

    double nominalSlope_;
    int64_t width_;
    bool started_ = false;
    int64_t x0_ = 0;
    int64_t y0_ = 0;
    int64_t lastX_ = 0;
    std::vector<Point> points_;
    Point current_;
    bool hasCurrent_ = false;
};
