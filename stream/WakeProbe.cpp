#include "stream/WakeProbe.h"

#include <algorithm>

namespace {

constexpr int64_t NapNanos = 1000000;

}  // namespace

WakeTally::WakeTally(int64_t periodNanos)
    // Below a millisecond the timer itself overruns by that much.
    : period_(periodNanos), stall_(std::max(periodNanos / 2, NapNanos))
{
}

void WakeTally::add(Kind kind, int64_t askedNanos, int64_t tookNanos)
{
    napped_[kind] += tookNanos;
    if (tookNanos - askedNanos > stall_)
        ++stalls_[kind];
}

std::optional<double> WakeTally::share() const
{
    std::optional<double> worst;
    for (int kind = 0; kind < Kinds; ++kind) {
        if (period_ <= 0 || napped_[kind] < period_)
            continue;
        const double share = static_cast<double>(stalls_[kind]) / (static_cast<double>(napped_[kind]) / period_);
        worst = std::max(worst.value_or(0), share);
    }
    return worst;
}

WakeProbe::WakeProbe(StreamHost& host, int64_t periodNanos)
    : host_(host), clock_(host.clock()), tally_(periodNanos)
{
    thread_ = host_.beside([this] { watch(); });
}

WakeProbe::~WakeProbe()
{
    stop();
}

std::optional<double> WakeProbe::stop()
{
    stopping_ = true;
    if (!thread_)
        return std::nullopt;
    thread_.reset();
    return tally_.share();
}

void WakeProbe::watch()
{
    host_.audioPriority(true);
    for (int n = 0; !stopping_.load(std::memory_order_relaxed); ++n) {
        const auto kind = n % 2 ? WakeTally::Timer : WakeTally::Sleep;
        const int64_t asleep = clock_.nowNanos();
        if (kind == WakeTally::Timer)
            host_.timerWait(static_cast<double>(NapNanos) / 1e9);
        else
            host_.sleep(static_cast<double>(NapNanos) / 1e9);
        tally_.add(kind, NapNanos, clock_.nowNanos() - asleep);
    }
}
