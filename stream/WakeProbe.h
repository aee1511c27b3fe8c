#pragma once
// How often the machine holds back a thread at an audio thread's priority.
// The run's thread naps a millisecond at a time; a nap that overran by more
// than half a period is a stall, which could have made one callback late
// (one at most: callbacks held back come in a burst, and only the first is
// late). Stalls are counted whatever the buffer's phase, so they bound from
// above what the machine alone makes late. They are counted per period
// napped, not per period run: the thread also works between naps (the
// loop's analysis, slow on a busy machine), and sees no stall meanwhile.

#include <cstdint>
#include <optional>

#include "stream/StreamHost.h"

class WakeTally {
public:
    explicit WakeTally(int64_t periodNanos);

    void add(int64_t askedNanos, int64_t tookNanos);
    // Stalls per period napped; none before a period's naps.
    std::optional<double> share() const;

private:
    int64_t period_;
    int64_t stall_;
    int64_t napped_ = 0;
    uint64_t stalls_ = 0;
};

class WakeProbe {
public:
    WakeProbe(StreamHost& host, int64_t periodNanos);

    void nap();
    std::optional<double> share() const { return tally_.share(); }

private:
    StreamHost& host_;
    StreamClock clock_;
    WakeTally tally_;
};
