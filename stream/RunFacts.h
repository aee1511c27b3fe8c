#pragma once
// What the runner tells the summary besides the callbacks: the settings it
// ran with, its clock marks, its getSamplePosition polls, the latencies it
// read and how the run ended. Every time is on the runner's monotonic clock,
// the one it stamps callbacks with, in nanoseconds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stream/Series.h"
#include "stream/StreamEvent.h"

struct StreamSettings {
    int32_t bufferSize = 0;  // frames
    double sampleRate = 0;
    double seconds = 0;
    std::vector<int32_t> inputs;   // channel numbers
    std::vector<int32_t> outputs;
    bool outputReady = false;     // outputReady answered ASE_OK
    bool timeInfoAgreed = false;  // the driver asked selector 7 and we answered 1
};

struct Latencies {
    int32_t input = 0;
    int32_t output = 0;
};

// One getSamplePosition call.
struct PositionPoll {
    int64_t hostNanos = 0;  // read just before the call
    int64_t doneNanos = 0;  // and just after it
    int32_t result = 0;
    HiLo position;
    HiLo systemTime;
    bool afterStop = false;  // the one poll after stop returned
};

struct ClockMarks {
    std::optional<int64_t> startCalled;
    std::optional<int64_t> startReturned;
    std::optional<int64_t> stopCalled;
    std::optional<int64_t> stopReturned;
};

// A call the driver refused while running.
struct RefusedCall {
    std::string call;  // as it was made, e.g. "canSampleRate(48000)"
    int32_t result = 0;
};

// A stall the run's own thread saw (stream/WakeProbe.h): a nap that
// overran by over half a period, from when it was due to when it woke.
struct Stall {
    int64_t fromNanos = 0;
    int64_t toNanos = 0;
};

struct RunFacts {
    ClockMarks marks;
    uint32_t startThread = 0;  // the thread that called start
    std::optional<Latencies> beforeBuffers;  // each absent when refused or not read
    std::optional<Latencies> afterBuffers;
    std::optional<Latencies> afterOutputReady;
    bool stopHung = false;
    bool rateNotRestored = false;  // setting the rate back to originalRate failed
    double originalRate = 0;
    std::vector<RefusedCall> refusedWhileRunning;
    uint32_t dropped = 0;  // the ring's drop count at the end
    LostEvents lost;       // the dropped events that matter, kept apart
    // Stalls over half a buffer period per buffer period napped of the run's
    // own thread, at an audio thread's priority (stream/WakeProbe.h): at
    // most what the machine alone makes late. Empty when not measured.
    std::optional<double> hostLateShare;
    // The first stalls it saw (WakeTally::KeptStalls), in time order; full:
    // it saw more, so after the last kept one the machine may have stalled.
    std::vector<Stall> stalls;
    bool stallsFull = false;
    // The stalls over time, bounded (stream/Series.h), for the report's plots.
    Series stallSeries{2e7};
};
