/*
 * Bins values by time in bounded memory. Series::add feeds each value to the open bin and to a
 * small median estimator, closes the bin when time moves on, and halves the resolution by merging
 * pairs once a value falls past the last bin. RunSeriesRecorder keeps two such series per run,
 * callback gaps and each callback's drift from the nominal clock. Its finish step converts them to
 * microseconds and adds a gap histogram.
 */
#include "stream/Series.h"

#include <algorithm>
#include <cmath>

namespace {

// Takes the array by value, so nth_element reorders a copy. With count 9 the middle is index 4,
// the fifth smallest.
double MedianOf(std::array<double, 9> values, size_t count)
{
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(count / 2);
    std::nth_element(values.begin(), middle, values.begin() + static_cast<std::ptrdiff_t>(count));
    return *middle;
}

}  // namespace

void Series::Median::add(double value, size_t level)
{
    // A full level hands its median up and restarts empty. Nine values at level 0 give one value
    // at level 1, and nine of those give one at level 2.
    held[level][counts[level]++] = value;
    if (counts[level] < Base)
        return;
    const double median = MedianOf(held[level], Base);
    if (level + 1 < Levels) {
        counts[level] = 0;
        add(median, level + 1);
    } else {
        // The top level full: its median stands for all of it.
        held[level][0] = median;
        counts[level] = 1;
    }
}

// The median of what is held, each value weighted by the values it stands for.
double Series::Median::estimate() const
{
    std::array<std::pair<double, double>, Base * Levels> weighted{};
    size_t n = 0;
    double total = 0;
    double weight = 1;
    // A value at level k stands for 9^k inputs, so the weights are 1, 9 and 81. For example, with
    // three values at level 0 and one at level 1 the total is 12. The first value, in sorted
    // order, whose running weight reaches 6 is returned.
    for (size_t level = 0; level < Levels; ++level, weight *= Base)
        for (size_t i = 0; i < counts[level]; ++i) {
            weighted[n++] = {held[level][i], weight};
            total += weight;
        }
    if (n == 0)
        return 0;
    std::sort(weighted.begin(), weighted.begin() + static_cast<std::ptrdiff_t>(n));
    double sofar = 0;
    for (size_t i = 0; i < n; ++i) {
        sofar += weighted[i].second;
        if (sofar >= total / 2)
            return weighted[i].first;
    }
    return weighted[n - 1].first;
}

// Widths under 1 us are raised to 1 us.
Series::Series(double binNanos) : width_(std::max(binNanos, 1e3)) {}

void Series::add(int64_t hostNanos, double value)
{
    if (!started_) {
        started_ = true;
        origin_ = hostNanos;
    }
    // A stamp before the first one counts as the first bin. The bin number is capped at 1e15 so
    // the size_t cast stays defined.
    const double since = std::max(0.0, static_cast<double>(hostNanos - origin_));
    auto binOf = [&] { return static_cast<size_t>(std::min(since / width_, 1e15)); };
    if (binOf() != open_ || current_.count == 0) {
        // The open bin is closed before merging, so its figures are merged along with the rest.
        // For example, at 1 ms bins a value at 300 ms needs one merge: 2 ms bins, bin 150.
        close();
        while (binOf() >= Bins)
            merge();
        open_ = binOf();
    }
    if (current_.count == 0) {
        current_.min = value;
        current_.max = value;
    }
    current_.min = std::min(current_.min, value);
    current_.max = std::max(current_.max, value);
    ++current_.count;
    median_.add(value);
}

void Series::close()
{
    if (current_.count == 0)
        return;
    current_.median = median_.estimate();
    bins_[open_] = current_;
    current_ = Bin{};
    // The estimator restarts, so each bin's median covers only its own values.
    median_ = Median{};
}

// Pairs into one: extremes kept, the median weighted by the counts.
void Series::merge()
{
    for (size_t i = 0; i < Bins / 2; ++i) {
        const Bin& a = bins_[2 * i];
        const Bin& b = bins_[2 * i + 1];
        Bin both;
        both.count = a.count + b.count;
        if (a.count == 0 || b.count == 0) {
            both = a.count ? a : b;
        } else {
            both.min = std::min(a.min, b.min);
            both.max = std::max(a.max, b.max);
            // A count-weighted mean of the two medians: an estimate, not the median of the union.
            both.median = (a.median * static_cast<double>(a.count) + b.median * static_cast<double>(b.count)) /
                          static_cast<double>(both.count);
        }
        bins_[i] = both;
    }
    std::fill(bins_.begin() + Bins / 2, bins_.end(), Bin{});
    width_ *= 2;
}

TimeSeries Series::finish(int64_t originNanos, double scale) const
{
    TimeSeries series;
    series.binSeconds = width_ / 1e9;
    if (!started_)
        return series;
    // The open bin is added to a copy, so finish leaves the series unchanged.
    std::array<Bin, Bins> bins = bins_;
    if (current_.count > 0) {
        bins[open_] = current_;
        bins[open_].median = median_.estimate();
    }
    const double offset = static_cast<double>(origin_ - originNanos) / 1e9;
    for (size_t i = 0; i < Bins; ++i)
        if (bins[i].count > 0)
            series.bins.push_back({offset + static_cast<double>(i) * series.binSeconds, bins[i].min * scale,
                                   bins[i].median * scale, bins[i].max * scale, bins[i].count});
    return series;
}

// The run is taken as at least 0.5 s long. For a 10 s run, gap bins start at 50 ms and clock bins
// at 156.25 ms.
RunSeriesRecorder::RunSeriesRecorder(double periodNanos, double seconds)
    // The clock's bins wider: its plot follows each bin's earliest callback,
    // which wants a few dozen callbacks to find.
    : period_(periodNanos), gaps_(std::max(seconds, 0.5) * 1e9 / 200), clock_(std::max(seconds, 0.5) * 1e9 / 64)
{
}

void RunSeriesRecorder::beat(const ResolvedBeat& beat)
{
    const int64_t nanos = beat.beat.hostNanos;
    if (beat.beat.chained)
        gaps_.add(nanos, static_cast<double>(beat.gapNanos));
    if (beat.undecided)
        return;
    if (!anchored_) {
        anchored_ = true;
        // The first decided beat fixes slot 0's time, so its own clock value is 0. With a 1 ms
        // period, slot 5 at 105 ms puts the anchor at 100 ms. Slot 10 at 110.3 ms is then plotted
        // as 300 us.
        anchor_ = nanos - static_cast<int64_t>(static_cast<double>(beat.slot) * period_);
    }
    clock_.add(nanos, static_cast<double>(nanos - anchor_) - static_cast<double>(beat.slot) * period_);
}

RunSeries RunSeriesRecorder::finish(int64_t originNanos, const Series& stalls, const GapHistogram& gaps) const
{
    RunSeries series;
    series.gaps = gaps_.finish(originNanos, 1e-3);
    series.clock = clock_.finish(originNanos, 1e-3);
    series.stalls = stalls.finish(originNanos, 1e-3);
    if (gaps.count() == 0)
        return series;
    const double width = period_ / 16;
    series.histogramBinUs = width / 1e3;
    uint64_t below = 0;
    // Bin i-1 counts gaps in [(i-1)w, iw). The 48 bins of period/16 reach three periods, and the
    // last entry takes everything above.
    for (size_t i = 1; i < HistogramBins; ++i) {
        const uint64_t upTo = gaps.countBelow(width * static_cast<double>(i));
        series.histogram.push_back(upTo - below);
        below = upTo;
    }
    series.histogram.push_back(gaps.count() - below);
    return series;
}
