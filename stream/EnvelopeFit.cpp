/*
 * Fits a line under points that can only be late, in bounded memory. add() moves each point to the
 * first point's origin, keeps the lowest residual against the nominal slope in each window, and
 * passes a finished window to close(). close() stores it and calls merge() once MaxWindows are
 * stored; merge() doubles the width and pairs neighbours. slope() and uncertainty() both read
 * kept(), which is the stored windows plus the open one. Fit() takes the lower hull edge that
 * spans the mean x, and can leave one point out for the jackknife.
 */
#include "stream/EnvelopeFit.h"

#include <algorithm>
#include <cmath>

EnvelopeFit::EnvelopeFit(double nominalSlope, int64_t firstWindow)
    : nominalSlope_(nominalSlope), width_(std::max<int64_t>(firstWindow, 1))
{
    // close() merges as soon as the count reaches MaxWindows, so points_ never grows past this
    // reserve.
    points_.reserve(MaxWindows);
}

void EnvelopeFit::add(int64_t x, int64_t y)
{
    if (!started_) {
        started_ = true;
        x0_ = x;
        y0_ = y;
    }
    Point point;
    point.x = x - x0_;
    point.y = y - y0_;
    // The first point sets the origin at x 0, so only points earlier than it are dropped here.
    if (point.x < 0)
        return;
    // With width 100, x 250 falls in window 2.
    point.window = point.x / width_;
    // Residuals are only compared within one window, so the kept point is the one closest to on
    // time.
    point.residual = static_cast<double>(point.y) - static_cast<double>(point.x) * nominalSlope_;
    // A point whose window is already closed is ignored rather than reopening it.
    if (hasCurrent_ && point.window < current_.window)
        return;
    lastX_ = std::max(lastX_, point.x);
    if (hasCurrent_ && point.window == current_.window) {
        if (point.residual < current_.residual)
            current_ = point;
        return;
    }
    if (hasCurrent_) {
        close();
        // A merge may have put the new point into the last kept window.
        point.window = point.x / width_;
        // If the merge doubled the width from 100 to 200, x 250 now falls in window 1, which may
        // be the last kept window. The lower of the two then becomes current and is removed from
        // points_, so no window is stored twice.
        if (!points_.empty() && points_.back().window == point.window) {
            if (points_.back().residual < point.residual)
                point = points_.back();
            points_.pop_back();
        }
    }
    current_ = point;
    hasCurrent_ = true;
}

void EnvelopeFit::close()
{
    points_.push_back(current_);
    hasCurrent_ = false;
    if (points_.size() == MaxWindows)
        merge();
}

// Twice the width: neighbouring windows become one and keep the lower point.
void EnvelopeFit::merge()
{
    width_ *= 2;
    size_t kept = 0;
    for (size_t i = 0; i < points_.size(); ++i) {
        Point point = points_[i];
        // Windows 2k and 2k+1 both become k. Since kept never passes i, compacting in place never
        // overwrites an unread point.
        point.window /= 2;
        if (kept > 0 && points_[kept - 1].window == point.window) {
            if (point.residual < points_[kept - 1].residual)
                points_[kept - 1] = point;
        } else {
            points_[kept++] = point;
        }
    }
    points_.resize(kept);
}

std::vector<EnvelopeFit::Point> EnvelopeFit::kept() const
{
    std::vector<Point> points;
    points.reserve(points_.size() + 1);
    points = points_;
    if (hasCurrent_)
        points.push_back(current_);
    return points;
}

std::optional<double> EnvelopeFit::slope() const
{
    const std::vector<Point> points = kept();
    // Fewer than three windows give no slope, and so no uncertainty either.
    if (points.size() < 3)
        return std::nullopt;
    return Fit(points, points.size());
}

// The line under `points` but the one at `left` (none when past the end).
std::optional<double> EnvelopeFit::Fit(const std::vector<Point>& points, size_t left)
{
    // slope() passes left equal to the size, so no point is left out.
    const size_t n = points.size() - (left < points.size() ? 1 : 0);
    if (n < 2)
        return std::nullopt;
    double meanX = 0;
    for (size_t i = 0; i < points.size(); ++i)
        meanX += i == left ? 0 : static_cast<double>(points[i].x);
    meanX /= static_cast<double>(n);

    // Lower hull, left to right (Andrew's monotone chain): keep left turns.
    std::vector<const Point*> hull;
    hull.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        if (i == left)
            continue;
        const Point& point = points[i];
        while (hull.size() >= 2) {
            const Point& o = *hull[hull.size() - 2];
            const Point& a = *hull.back();
            const double cross = static_cast<double>(a.x - o.x) * static_cast<double>(point.y - o.y) -
                                 static_cast<double>(a.y - o.y) * static_cast<double>(point.x - o.x);
            // Collinear points and right turns are popped, so only strict convex corners stay
            // under the points.
            if (cross > 0)
                break;
            hull.pop_back();
        }
        hull.push_back(&point);
    }
    auto edgeSlope = [&](size_t i) {
        return static_cast<double>(hull[i + 1]->y - hull[i]->y) / static_cast<double>(hull[i + 1]->x - hull[i]->x);
    };
    // For hull x values 0, 10 and 30 and a mean of 12, the edge from 10 to 30 is returned. A mean
    // beyond every vertex falls through to the last edge.
    for (size_t i = 0; i + 1 < hull.size(); ++i) {
        const auto right = static_cast<double>(hull[i + 1]->x);
        if (meanX < right)
            return edgeSlope(i);
        if (meanX == right && i + 2 < hull.size())
            return (edgeSlope(i) + edgeSlope(i + 1)) / 2;  // at a vertex every slope between is as good
    }
    return edgeSlope(hull.size() - 2);
}

std::optional<double> EnvelopeFit::uncertainty() const
{
    const std::vector<Point> points = kept();
    const size_t n = points.size();
    const std::optional<double> whole = slope();
    if (!whole)
        return std::nullopt;
    // The jackknife: the line again without each point in turn.
    double mean = 0;
    std::vector<double> without(n);
    for (size_t i = 0; i < n; ++i) {
        without[i] = Fit(points, i).value_or(*whole);
        mean += without[i];
    }
    mean /= static_cast<double>(n);
    double spread = 0;
    for (double b : without)
        spread += (b - mean) * (b - mean);
    // This is the jackknife standard error: the spread of the leave-one-out slopes scaled by
    // (n-1)/n.
    const double jackknife = std::sqrt(spread * static_cast<double>(n - 1) / static_cast<double>(n));
    // The points' scatter above the line, as a least-squares slope's standard error.
    double meanX = 0;
    for (const Point& p : points)
        meanX += static_cast<double>(p.x);
    meanX /= static_cast<double>(n);
    double meanR = 0;
    for (const Point& p : points)
        meanR += static_cast<double>(p.y) - *whole * static_cast<double>(p.x);
    meanR /= static_cast<double>(n);
    double sr = 0, sxx = 0;
    for (const Point& p : points) {
        const double r = static_cast<double>(p.y) - *whole * static_cast<double>(p.x) - meanR;
        sr += r * r;
        sxx += (static_cast<double>(p.x) - meanX) * (static_cast<double>(p.x) - meanX);
    }
    // This is the ordinary least-squares slope error of the residuals about the envelope line. It
    // is 0 with two points or when every x is the same.
    const double standardError = n > 2 && sxx > 0 ? std::sqrt(sr / static_cast<double>(n - 2) / sxx) : 0;
    return 3 * std::max(jackknife, standardError);
}
