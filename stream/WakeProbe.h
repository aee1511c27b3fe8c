#pragma once
// How often the machine holds back a thread that waits as an audio
// driver's does, measured on a thread of its own for the whole run: a
// probe on the run's own thread is blind while that thread works (the
// loop's analysis), and that work is then what holds the driver back.
// It naps a millisecond at a time at an audio thread's priority, in turn
// in the host's sleep and on its timer object (under Wine the two wake by
// different paths, and a driver's thread may wait on either); a nap that
// overran by more than half a period is a stall, which could have made
// one callback late.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "stream/StreamHost.h"

// The naps of each kind and their stalls.
class WakeTally {
public:
    enum Kind { Sleep, Timer, Kinds };

    explicit WakeTally(int64_t periodNanos);

    void add(Kind kind, int64_t askedNanos, int64_t tookNanos);
    // Stalls per period of the worse kind, each over the time it napped;
    // none before a kind has napped a period.
    std::optional<double> share() const;

private:
    int64_t period_;
    int64_t stall_;
    int64_t napped_[Kinds] = {};
    uint64_t stalls_[Kinds] = {};
};

class WakeProbe {
public:
    WakeProbe(StreamHost& host, int64_t periodNanos);
    ~WakeProbe();

    // The stall share so far; the thread ends.
    std::optional<double> stop();

private:
    void watch();

    StreamHost& host_;
    StreamClock clock_;
    WakeTally tally_;
    std::atomic<bool> stopping_{false};
    std::unique_ptr<StreamHost::Beside> thread_;
};
