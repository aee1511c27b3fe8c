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
    // A habit's times are in milliseconds or seconds, so it needs the rate.
    StreamPlan(StreamFault fault, int32_t bufferSize, Habit habit, double rate)
        : fault_(fault), size_(bufferSize), habit_(habit), rate_(rate)
    {
    }

    Slot at(int64_t n) const;
    // The time record's flags.
    uint32_t timeFlags() const;
    // True when the position's two words cross in the wrong order.
    bool swapsPositionWords() const { return fault_ == StreamFault::PositionSwapped; }
    Habit habit() const { return habit_; }

private:
    double periods(double seconds) const { return seconds * rate_ / size_; }
    void applyFault(int64_t n, Slot& slot) const;
    void applyHabit(int64_t n, Slot& slot) const;

    StreamFault fault_ = StreamFault::None;
    int32_t size_ = 0;
    Habit habit_ = Habit::None;
    double rate_ = 48000;
};

// When the resync habit sends its messages: seconds since start.
constexpr double ResyncAfterSeconds = 0.3;

// What the driver answers at `rate`: the profile itself, but for a habit
// whose channels, sizes and latencies follow the rate.
Profile ProfileAtRate(const Profile& profile, double rate);

struct DriverLatencies {
    int32_t input;
    int32_t output;
};

// What getLatencies answers once buffers of `bufferSize` exist: a buffer each
// way, one more buffer of output when the driver has no outputReady (the
// host's output then waits a whole cycle).
DriverLatencies EngineLatencies(StreamFault fault, int32_t bufferSize, bool outputReadySupported);
