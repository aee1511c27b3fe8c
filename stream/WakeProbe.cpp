/*
 * Measures how often a millisecond nap overruns: WakeProbe times each nap on the host's clock and
 * passes the times to WakeTally. WakeTally adds up the time slept and counts an overrun past its
 * threshold as a stall. It keeps the first stalls and gives stalls per period napped.
 */
#include "stream/WakeProbe.h"

#include <algorithm>

namespace {

constexpr int64_t NapNanos = 1000000;

}  // namespace

WakeTally::WakeTally(int64_t periodNanos)
    // Below a millisecond the timer itself overruns by that much.
    : period_(periodNanos), stall_(std::max(periodNanos / 2, NapNanos))
{
    kept_.reserve(KeptStalls);
}

bool WakeTally::add(int64_t askedNanos, int64_t tookNanos, int64_t wokeNanos)
{
    napped_ += tookNanos;
    if (tookNanos - askedNanos > stall_) {
        // A kept stall runs from when the nap was due to end (the wake less the overrun) to the
        // wake.
        if (kept_.size() < KeptStalls)
            kept_.push_back({wokeNanos - tookNanos + askedNanos, wokeNanos});
        ++stalls_;
        return true;
    }
    return false;
}

std::optional<double> WakeTally::share() const
{
    if (period_ <= 0 || napped_ < period_)
        return std::nullopt;
    // For example, 3 stalls over 2 s napped at a 2 ms period is 3 / 1000, or 0.003.
    return static_cast<double>(stalls_) / (static_cast<double>(napped_) / static_cast<double>(period_));
}

WakeProbe::WakeProbe(StreamHost& host, int64_t periodNanos)
    : host_(host), clock_(host.clock()), tally_(periodNanos)
{
}

void WakeProbe::nap()
{
    const int64_t asleep = clock_.nowNanos();
    host_.sleep(static_cast<double>(NapNanos) / 1e9);
    const int64_t woke = clock_.nowNanos();
    if (tally_.add(NapNanos, woke - asleep, woke))
        stallSeries_.add(asleep, static_cast<double>(woke - asleep - NapNanos));
}
