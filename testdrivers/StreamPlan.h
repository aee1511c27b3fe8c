#pragma once
// What the engine delivers for each buffer, as its profile's streaming fault
// says: when it is due, whether it comes, and what it reports. Free of any
// clock or thread, so that the schedule is the same wherever it runs.

#include <cstdint>

#include "testdrivers/Profile.h"

// Slot n (from 0) is the n-th buffer since start. Honestly it is due n + 1
// periods after start (a period to fill the first input half), comes, and
// reports position n * size (its first frame) at that time, index n % 2.
struct Slot {
    double due = 0;        // periods since start: when the callback comes
    double stamp = 0;      // periods since start: the system time it reports
    bool delivered = true;
    int64_t position = 0;  // frames
    int32_t index = 0;
};

class StreamPlan {
public:
    StreamPlan() = default;
    StreamPlan(StreamFault fault, int32_t bufferSize) : fault_(fault), size_(bufferSize) {}

    Slot at(int64_t n) const;
    // The time record's flags.
    uint32_t timeFlags() const;
    // True when the position's two words cross in the wrong order.
    bool swapsPositionWords() const { return fault_ == StreamFault::PositionSwapped; }

private:
    StreamFault fault_ = StreamFault::None;
    int32_t size_ = 0;
};

struct Latencies {
    int32_t input;
    int32_t output;
};

// What getLatencies answers once buffers of `bufferSize` exist: a buffer each
// way, one more buffer of output when the driver has no outputReady (the
// host's output then waits a whole cycle).
Latencies EngineLatencies(StreamFault fault, int32_t bufferSize, bool outputReadySupported);
