#include "stream/Bursts.h"

#include <algorithm>

namespace {

// Back to back: a driver calls the next buffer as soon as the host returns
// from the one before. A quarter of a period leaves room for its own work
// between them, and a callback that is merely late joins the next one only
// when it is three quarters of a period late.
constexpr double BackToBack = 0.25;

}  // namespace

Bursts::Bursts(double nominalNanos) : nominal_(nominalNanos), intervals_(nominalNanos) {}

void Bursts::add(const ResolvedBeat& beat)
{
    // A skip or a break between two buffer switches ends a burst, and no
    // interval is measured across it.
    const bool chained = beat.beat.chained && beat.slots == 1;
    if (open_ && chained && static_cast<double>(beat.gapNanos) < BackToBack * nominal_) {
        ++size_;
        return;
    }
    close();
    if (open_ && chained)
        intervals_.add(beat.beat.hostNanos - start_);
    open_ = true;
    start_ = beat.beat.hostNanos;
    size_ = 1;
}

void Bursts::close()
{
    if (size_ > 0)
        buffers_[std::min<uint64_t>(size_, MaxSize)] += size_;
    size_ = 0;
}

std::optional<uint64_t> Bursts::size() const
{
    const auto most = std::max_element(buffers_.begin() + 1, buffers_.end());
    if (*most == 0)
        return std::nullopt;
    return static_cast<uint64_t>(most - buffers_.begin());
}

std::optional<double> Bursts::intervalNanos() const
{
    if (intervals_.count() == 0)
        return std::nullopt;
    return intervals_.quantileNanos(0.5);
}
