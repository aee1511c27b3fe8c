/*
 * Sorts gaps into a fixed number of bins, linear bins of a thousandth of the nominal period up to
 * four periods and logarithmic bins beyond, so memory does not grow with the run. A quantile walks
 * the bins in order until the running count reaches its rank, then reports that bin's middle,
 * clamped to the exactly kept smallest and largest gaps.
 */
#include "stream/GapHistogram.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr size_t LinearBins = 4000;  // a thousandth of a period each, up to four periods
constexpr size_t BinsPerOctave = 128;
constexpr size_t Octaves = 40;  // far beyond any gap a run can hold

}  // namespace

// Example: a nominal period of 1 ms (1e6 ns) gives bins 1000 ns wide, linear up to 4e6 ns, with
// 4000 + 5120 bins in all. The max with 1.0 keeps the width above zero for a zero or negative
// period.
GapHistogram::GapHistogram(double nominalNanos)
    : binWidth_(std::max(nominalNanos, 1.0) / 1000),
      linearEnd_(binWidth_ * LinearBins),
      bins_(LinearBins + BinsPerOctave * Octaves, 0)
{
}

size_t GapHistogram::binOf(int64_t gapNanos) const
{
    const double gap = static_cast<double>(std::max<int64_t>(gapNanos, 0));
    if (gap < linearEnd_)
        return std::min(static_cast<size_t>(gap / binWidth_), LinearBins - 1);
    // A gap of twice linearEnd_ gives octave 1, which is bin 128 past the linear ones. Anything
    // beyond 40 octaves falls into the last bin.
    const double octave = std::log2(gap / linearEnd_);
    const auto bin = static_cast<size_t>(octave * BinsPerOctave);
    return LinearBins + std::min(bin, BinsPerOctave * Octaves - 1);
}

double GapHistogram::middleOf(size_t bin) const
{
    if (bin < LinearBins)
        return (static_cast<double>(bin) + 0.5) * binWidth_;
    const double octave = (static_cast<double>(bin - LinearBins) + 0.5) / BinsPerOctave;
    return linearEnd_ * std::exp2(octave);
}

void GapHistogram::add(int64_t gapNanos)
{
    ++bins_[binOf(gapNanos)];
    min_ = count_ == 0 ? gapNanos : std::min(min_, gapNanos);
    max_ = count_ == 0 ? gapNanos : std::max(max_, gapNanos);
    ++count_;
}

double GapHistogram::quantileNanos(double q) const
{
    if (count_ == 0)
        return 0;
    // For q = 0.5 over 7 gaps the rank is ceil(3.5) = 4. The rank is at least 1, so a q of 0
    // returns the first filled bin.
    const auto rank = std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(q * static_cast<double>(count_))));
    uint64_t seen = 0;
    for (size_t bin = 0; bin < bins_.size(); ++bin) {
        seen += bins_[bin];
        if (seen >= rank)
            return std::clamp(middleOf(bin), static_cast<double>(min_), static_cast<double>(max_));
    }
    return static_cast<double>(max_);
}

uint64_t GapHistogram::countBelow(double nanos) const
{
    uint64_t count = 0;
    for (size_t bin = 0; bin < bins_.size() && middleOf(bin) < nanos; ++bin)
        count += bins_[bin];
    return count;
}
