#pragma once
// The sample position and system time a driver reports, in its time-info
// callbacks and when polled: whether the position advances by one buffer per
// buffer switch, sticks, jumps or runs back, whether the halves of a 64-bit
// value were written the wrong way round, and the driver's own clock (its
// position against its system time) by the lower-envelope fit. A position
// may start anywhere: many drivers keep a hardware counter that does not
// restart at start; only its steps are judged.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "stream/Bursts.h"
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
    // Buffer switches whose position advanced two or more whole buffers
    // since the one before, the time between them agreeing: buffers the
    // driver's own position proves skipped, and how many.
    uint64_t skips = 0;
    uint64_t skippedBuffers = 0;
};

// One of those: between the two callbacks' stamps.
struct ProvenSkip {
    int64_t fromNanos = 0;
    int64_t toNanos = 0;
    int64_t buffers = 0;  // skipped
};

// Polls at least this far apart must see a running position move: four
// periods, and 20 ms against a poll delayed between its stamp and its call.
int64_t StuckPollNanos(int32_t bufferSize, double sampleRate);
// How far apart a run polls the position while running: as close as a stuck
// position shows, and no more than 1000 polls in a run (each is a call on
// the record).
int64_t PollGapNanos(int32_t bufferSize, double sampleRate, double seconds);

class PositionCheck {
public:
    static constexpr size_t KeptSkips = 32;

    PositionCheck(int32_t bufferSize, double sampleRate, double seconds);

    // A buffer switch while running; only time-info ones say anything here.
    // Answers the whole buffers its position advanced since the one before,
    // when that is known and plausible; 0 otherwise.
    int64_t beat(const ResolvedBeat& beat);
    // Any buffer switch while running, in the order the run saw them.
    void callback(int64_t hostNanos);
    // A poll while running that answered ASE_OK.
    void poll(const PositionPoll& poll);

    // The counts, polls that saw the position still judged against the
    // largest burst the driver delivers (1 when it does not burst).
    PositionCounts counts(uint64_t burstSize) const;
    // Buffers the position proved skipped so far.
    uint64_t skippedBuffers() const { return counts_.skippedBuffers; }
    // The first KeptSkips proven skips.
    const ProvenSkip* skips() const { return skips_.data(); }
    size_t keptSkips() const { return static_cast<size_t>(std::min<uint64_t>(counts_.skips, KeptSkips)); }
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
        HiLo positionAsWritten;
        uint64_t position = 0;  // halves put right
        int64_t step = 0;       // frames since the previous position, halves put right
        bool timeValid = false;
        HiLo systemTimeAsWritten;
        uint64_t systemTime = 0;  // halves put right
        bool timeJudged = false;  // against a previous value: only then is its reading sure
    };

    // Reads a value pair as the driver meant it, counting swapped halves.
    Reading read(const Reading& previous, int64_t hostNanos, bool positionValid, HiLo position, bool timeValid,
                 HiLo systemTime);
    bool plausibleStep(int64_t frames, int64_t hostGap) const;
    void step(int64_t frames, int64_t buffers, int64_t gapNanos);
    void skipProven(int64_t frames, int64_t fromNanos, int64_t toNanos);
    std::optional<double> rateOf(const EnvelopeFit& fit) const;
    void fit(EnvelopeFit& into, const Reading& reading);

    int32_t bufferSize_;
    double sampleRate_;
    // Fits take frames and nanoseconds from the first ones they get, so a
    // counter anywhere in 64 bits never overflows their arithmetic.
    std::optional<uint64_t> positionOrigin_;
    uint64_t timeOrigin_ = 0;
    int64_t stuckPollNanos_;  // polls this far apart must see the position move
    PositionCounts counts_;
    // The latest buffer switches' stamps, and polls far enough apart that
    // saw the position still, by how many of those came between their calls.
    static constexpr size_t KeptStamps = 2 * Bursts::MaxSize;
    std::array<int64_t, KeptStamps> stamps_{};
    uint64_t stampCount_ = 0;
    std::array<uint64_t, KeptStamps + 1> stillPolls_{};
    std::array<ProvenSkip, KeptSkips> skips_{};
    Reading lastBeat_;
    Reading lastPoll_;
    int64_t lastPollDone_ = 0;  // when the last poll's call returned
    EnvelopeFit fromCallbacks_;
    EnvelopeFit fromPolls_;
};
