#pragma once
// The sample position and system time a driver reports, in its time-info
// callbacks and when polled: whether the position advances by one buffer per
// buffer switch, sticks, jumps or runs back, whether the halves of a 64-bit
// value were written the wrong way round, and the driver's own clock (its
// position against its system time) by the lower-envelope fit.

#include <cstdint>
#include <optional>

#include "stream/Cadence.h"
#include "stream/EnvelopeFit.h"
#include "stream/RunFacts.h"

struct PositionCounts {
    uint64_t steps = 0;      // steps judged
    uint64_t advancing = 0;  // one buffer per buffer switch (within one buffer of the count)
    uint64_t stuck = 0;      // flagged valid, not advancing
    uint64_t jumps = 0;      // forward, but not by whole buffers or by more than one buffer too many
    uint64_t backwards = 0;
    uint64_t values = 0;         // values judged for swapped halves
    uint64_t halvesSwapped = 0;  // values that only make sense with their halves swapped
};

class PositionCheck {
public:
    PositionCheck(int32_t bufferSize, double sampleRate, double seconds);

    // A buffer switch while running; only time-info ones say anything here.
    void beat(const ResolvedBeat& beat);
    // A poll while running that answered ASE_OK.
    void poll(const PositionPoll& poll);

    const PositionCounts& counts() const { return counts_; }
    // Frames per second by the driver's own clock: from the time-info
    // callbacks when they give one, else from the polls.
    std::optional<double> driverRate() const;

    size_t footprintBytes() const
    {
        return sizeof(*this) + fromCallbacks_.footprintBytes() + fromPolls_.footprintBytes() - 2 * sizeof(EnvelopeFit);
    }

private:
    struct Reading {
        bool known = false;
        int64_t hostNanos = 0;
        bool positionValid = false;
        uint64_t position = 0;  // halves put right
        bool timeValid = false;
        HiLo systemTimeAsWritten;
        uint64_t systemTime = 0;  // halves put right
        bool timeJudged = false;  // against a previous value: only then is its reading sure
    };

    // Reads a value pair as the driver meant it, counting swapped halves.
    Reading read(const Reading& previous, int64_t hostNanos, bool positionValid, HiLo position, bool timeValid,
                 HiLo systemTime);
    void step(int64_t frames, int64_t buffers, int64_t gapNanos);
    std::optional<double> rateOf(const EnvelopeFit& fit) const;

    int32_t bufferSize_;
    double sampleRate_;
    uint64_t positionLimit_;  // no position counted since start can be larger
    int64_t stuckPollNanos_;  // polls this far apart must see the position move
    PositionCounts counts_;
    Reading lastBeat_;
    Reading lastPoll_;
    EnvelopeFit fromCallbacks_;
    EnvelopeFit fromPolls_;
};
