#pragma once
// Turns the times of the buffer switches that came while running into the
// driver's buffer count: which long gaps were buffers the driver skipped and
// which were callbacks that came late. A skip moves every later callback one
// period back for good; a late callback is followed by others that catch up
// with the schedule. So a callback that comes half a period or more behind
// the schedule is held until the callbacks after it (for 32 periods, or twice
// its gap if longer) show which: the lowest of them against the schedule, in
// whole periods, is the number of buffers skipped. At the run's end, where
// that look-ahead is cut short, it stays undecided: neither.
//
// The schedule: the period estimate through the lowest recent callback (the
// last 32 to 64). The estimate is the cadence's own, never the clock fit's
// (which counts the buffers this judges, and would feed its own errors
// back): the mean of the gaps within a quarter of the nominal period, once
// they are 32 and a tenth of all gaps, unless it is within four standard
// errors of the nominal or the mean of all gaps disagrees; the nominal period until then,
// and for a driver that delivers in bursts (its gaps are not near a period).
// Bounded: at most Lookahead callbacks are held. A stall that is caught up
// only beyond the look-ahead counts as skipped buffers.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream/StreamEvent.h"

// One buffer switch that came while running.
struct Beat {
    int64_t hostNanos = 0;
    int32_t index = 0;
    bool timeInfo = false;
    bool chained = false;  // the previous running buffer switch is known (no break, none dropped)
    TimeInfoFields time;
};

struct ResolvedBeat {
    Beat beat;
    int64_t slot = 0;   // buffers since the first running callback, skipped ones included
    int64_t slots = 0;  // since the previous one: 1, more when skipped; 0 when not chained
    int64_t gapNanos = 0;  // since the previous one (chained only)
    int64_t excessNanos = 0;  // the gap less the skipped buffers' periods (chained only)
    bool late = false;     // that is over 1.5 nominal periods
    bool undecided = false;  // behind, but the run ended before skip and lateness could be told apart
};

class Cadence {
public:
    static constexpr size_t Lookahead = 4096;

    explicit Cadence(double nominalPeriodNanos);

    double period() const { return period_; }

    void add(const Beat& beat);
    // No more beats come: the held ones are judged on what is there.
    void finish() { finishing_ = true; }
    // The oldest beat once it can be judged.
    bool next(ResolvedBeat& resolved);

    uint64_t skipped() const { return skipped_; }
    size_t footprintBytes() const
    {
        return sizeof(*this) + held_.capacity() * sizeof(Beat);
    }

private:
    struct Mark {
        int64_t slot = 0;
        int64_t nanos = 0;
    };

    const Beat& held(size_t i) const { return held_[(first_ + i) % held_.size()]; }
    // How far `nanos` is behind the schedule's time for `slot`.
    double behind(int64_t slot, int64_t nanos) const;
    void remember(const Mark& mark);
    void learn(int64_t gapNanos);

    double nominal_;
    double period_;
    std::vector<Beat> held_;  // a ring of Lookahead beats
    size_t first_ = 0;
    size_t count_ = 0;
    bool finishing_ = false;

    bool hasPrevious_ = false;
    Mark previous_;
    // The lowest callback against the schedule in the last block of 32 and
    // in the current one.
    Mark lowestBefore_;
    Mark lowest_;
    int blockCount_ = 0;
    uint64_t skipped_ = 0;

    // The gaps within a quarter of the nominal period, against it.
    uint64_t nearCount_ = 0;
    double nearSum_ = 0;
    double nearSquares_ = 0;
    double allSum_ = 0;  // every gap's, against the nominal
    uint64_t gapCount_ = 0;
    bool hasAdded_ = false;
    int64_t lastAddedNanos_ = 0;
};
