#pragma once
// How often the machine holds back a thread at an audio thread's priority.
// The run's thread naps a millisecond at a time; a nap that overran by more
// than half a period is a stall, which could have made one callback late
// (one at most: callbacks held back come in a burst, and only the first is
// late). Stalls are counted whatever the buffer's phase, so they bound from
// above what the machine alone makes late. They are counted per period
// napped, not per period run: the thread also works between naps (the
// loop's analysis, slow on a busy machine), and sees no stall meanwhile.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "stream/RunFacts.h"
#include "stream/StreamHost.h"

class WakeTally {
public:
    // Stalls kept with their times, for a skipped buffer to be set against.
    static constexpr size_t KeptStalls = 1024;

    explicit WakeTally(int64_t periodNanos);

    // A nap of askedNanos that took tookNanos and ended at wokeNanos.
    // True for a stall.
    bool add(int64_t askedNanos, int64_t tookNanos, int64_t wokeNanos = 0);
    // Stalls per period napped; none before a period's naps.
    std::optional<double> share() const;
    // The first KeptStalls stalls; full when there were more.
    const std::vector<Stall>& stalls() const { return kept_; }
    bool full() const { return stalls_ > kept_.size(); }

private:
    int64_t period_;
    int64_t stall_;
    int64_t napped_ = 0;
    uint64_t stalls_ = 0;
    std::vector<Stall> kept_;
};

class WakeProbe {
public:
    WakeProbe(StreamHost& host, int64_t periodNanos);

    void nap();
    std::optional<double> share() const { return tally_.share(); }
    const WakeTally& tally() const { return tally_; }
    // The stalls over time and how far each overran, for the report's plots.
    const Series& stallSeries() const { return stallSeries_; }

private:
    StreamHost& host_;
    StreamClock clock_;
    WakeTally tally_;
    Series stallSeries_{2e7};
};
