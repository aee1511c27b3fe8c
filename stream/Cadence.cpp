#include "stream/Cadence.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int BlockBeats = 32;
constexpr double HorizonPeriods = 32;
// How early against the schedule a beat may seem and still be the first
// after a skip, in periods. Kept small: a skip put one beat too late makes
// that beat look late, which the clock's lower envelope ignores; one put a
// beat too early makes it look early, which the envelope cannot.
constexpr double EarlyTolerance = 0.05;

// The look-ahead's lowest delay, in periods, that is a skip: a real skip
// leaves every later callback a whole period behind, less the schedule's own
// delay (the lowest of the last 32 to 64, small); without one, the lowest
// of the next 32 is the smallest of their delays, which a driver that
// delays each callback by up to two periods puts over half a period now
// and then (one in 10^4), but over three quarters hardly ever (10^-7).
constexpr double SkipTolerance = 0.25;

}  // namespace

Cadence::Cadence(double nominalPeriodNanos)
    : nominal_(nominalPeriodNanos), period_(nominalPeriodNanos), held_(Lookahead)
{
}

// Every 16 gaps the period is the mean of those near the nominal one, when
// enough of them are near it to be the cadence and not chance, it differs
// from the nominal by more than four times its standard error (heavy jitter
// keeps the nominal), and the mean of all gaps agrees. The mean, not the
// median: a driver woken by a 1 ms timer calls back after 5 or 6 ms for a
// period of 5.33. All gaps: a timer's steps can fall either side of "near"
// (after 1.15 or 2.19 ms for 1.33 under Wine), which only the mean of all
// gaps, whatever the delivery, gets right; skipped buffers lengthen that
// one, and a clock that only one of the two sees is no clock to follow.
void Cadence::learn(int64_t gapNanos)
{
    ++gapCount_;
    const double offset = static_cast<double>(gapNanos) / nominal_ - 1;
    allSum_ += offset;
    if (std::fabs(offset) < 0.25) {
        ++nearCount_;
        nearSum_ += offset;
        nearSquares_ += offset * offset;
    }
    if (gapCount_ % 16 != 0 || nearCount_ < 32 || nearCount_ * 10 < gapCount_)
        return;
    const auto n = static_cast<double>(nearCount_);
    const double mean = nearSum_ / n;
    const double error = std::sqrt(std::max(0.0, nearSquares_ / n - mean * mean) / (n - 1));
    const double all = allSum_ / static_cast<double>(gapCount_);
    const bool agree = std::fabs(all - mean) < 0.25 * std::fabs(mean);
    period_ = nominal_ * (std::fabs(mean) > 4 * error && agree ? 1 + mean : 1);
}

void Cadence::add(const Beat& beat)
{
    if (count_ == held_.size())
        return;  // cannot happen: next() judges the oldest once the look-ahead is full
    held_[(first_ + count_) % held_.size()] = beat;
    ++count_;
    // Learnt as they come, before any is judged: a clock far off puts the
    // first callbacks behind the nominal schedule within a few periods.
    if (beat.chained && hasAdded_)
        learn(beat.hostNanos - lastAddedNanos_);
    hasAdded_ = true;
    lastAddedNanos_ = beat.hostNanos;
}

double Cadence::behind(int64_t slot, int64_t nanos) const
{
    const double viaBefore = static_cast<double>(lowestBefore_.nanos) + static_cast<double>(slot - lowestBefore_.slot) * period_;
    const double viaNow = static_cast<double>(lowest_.nanos) + static_cast<double>(slot - lowest_.slot) * period_;
    return static_cast<double>(nanos) - std::min(viaBefore, viaNow);
}

void Cadence::remember(const Mark& mark)
{
    const auto residual = [&](const Mark& m) {
        return static_cast<double>(m.nanos) - static_cast<double>(m.slot) * period_;
    };
    if (blockCount_ == 0 || residual(mark) < residual(lowest_))
        lowest_ = mark;
    if (++blockCount_ == BlockBeats) {
        lowestBefore_ = lowest_;
        blockCount_ = 0;
    }
    if (!hasPrevious_)
        lowestBefore_ = mark;
    previous_ = mark;
    hasPrevious_ = true;
}

bool Cadence::next(ResolvedBeat& resolved)
{
    if (count_ == 0)
        return false;
    const Beat& beat = held(0);
    resolved = ResolvedBeat{};
    resolved.beat = beat;

    if (!hasPrevious_ || !beat.chained) {
        // A new chain: after a break the buffers in between are a guess from the time.
        if (hasPrevious_) {
            const double periods = static_cast<double>(beat.hostNanos - previous_.nanos) / period_;
            resolved.slot = previous_.slot + std::max<int64_t>(1, std::llround(periods));
        }
        resolved.beat.chained = false;
    } else {
        const int64_t slot = previous_.slot + 1;
        int64_t skipped = 0;
        if (behind(slot, beat.hostNanos) >= period_ / 2) {
            const int64_t gap = beat.hostNanos - previous_.nanos;
            const int64_t horizonEnd = beat.hostNanos + static_cast<int64_t>(std::max(HorizonPeriods * period_, 2.0 * static_cast<double>(gap)));
            const bool seen = held(count_ - 1).hostNanos >= horizonEnd || count_ == held_.size();
            if (!seen && !finishing_)
                return false;
            double lowest = behind(slot, beat.hostNanos);
            for (size_t i = 1; i < count_; ++i) {
                const Beat& later = held(i);
                if (!later.chained || later.hostNanos > horizonEnd)
                    break;
                lowest = std::min(lowest, behind(slot + static_cast<int64_t>(i), later.hostNanos));
            }
            // At the end of the run, without the look-ahead, a skip cannot be
            // told from lateness.
            if (seen) {
                skipped = std::max<int64_t>(0, static_cast<int64_t>(std::floor(lowest / period_ + SkipTolerance)));
                // A stamp is never early: a beat less far behind than the
                // skip is a late one just before it, which the next beat
                // will show.
                const double own = behind(slot, beat.hostNanos);
                while (skipped > 0 && own < (static_cast<double>(skipped) - EarlyTolerance) * period_)
                    --skipped;
            } else {
                resolved.undecided = true;
            }
        }
        resolved.slot = slot + skipped;
        resolved.slots = 1 + skipped;
        resolved.gapNanos = beat.hostNanos - previous_.nanos;
        resolved.excessNanos = resolved.gapNanos - static_cast<int64_t>(static_cast<double>(skipped) * period_);
        resolved.late = !resolved.undecided && static_cast<double>(resolved.excessNanos) > 1.5 * nominal_;
        skipped_ += static_cast<uint64_t>(skipped);
    }
    remember({resolved.slot, beat.hostNanos});
    first_ = (first_ + 1) % held_.size();
    --count_;
    return true;
}
