#pragma once
// Summarises a stream run as it goes: the runner's worker pops events from
// the ring every few milliseconds and feeds them here with its polls and the
// latencies it reads; at the end `finish` takes the run's other facts and
// gives the figures.
//
// Memory is fixed when it is made, whatever the run's length: no storage per
// callback. About 360 KiB on x64: the cadence's look-ahead (4096 held
// callbacks, 224 KiB) and its gaps near a period (4 KiB), the gap histogram
// and the bursts' intervals (9120 bins each, 36 KiB each), the first late
// callbacks at each of 31 burst allowances (8 KiB) and three clock fits (512
// windows each, 48 KiB); a 600 s run at 192 kHz with 32-frame
// buffers (3.6 M callbacks) takes the same as a one-second one
// (footprintBytes; tests/unit/StreamSummaryTest.cpp).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "stream/Bursts.h"
#include "stream/Cadence.h"
#include "stream/EnvelopeFit.h"
#include "stream/GapHistogram.h"
#include "stream/PositionCheck.h"
#include "stream/RunFacts.h"
#include "stream/Series.h"
#include "stream/StreamEvent.h"
#include "stream/StreamSummary.h"

class Summariser {
public:
    static constexpr size_t KeptLate = 32;
    static constexpr size_t KeptChanges = 16;
    static constexpr size_t KeptThreads = 64;
    // Late is judged at the end against the cadence's bursts: counted meanwhile
    // over 1.5, 2, 2.5 ... 16.5 periods after the one before.
    static constexpr size_t LateLevels = 31;

    explicit Summariser(const StreamSettings& settings);

    void add(const StreamEvent& event);
    // A getSamplePosition call, while running or the one after stop.
    void add(const PositionPoll& poll);
    // What getLatencies answered after a latencies-changed message (empty: refused).
    void latenciesChanged(std::optional<Latencies> latencies);

    // Once, after the last event.
    StreamSummary finish(const RunFacts& facts);

    size_t footprintBytes() const;

private:
    void bufferSwitch(const StreamEvent& event);
    void message(const StreamEvent& event);
    void drain();
    void resolved(const ResolvedBeat& beat);
    std::optional<double> measuredRate() const;

    StreamSettings settings_;
    double period_;  // nominal, ns

    // Counts over every buffer switch.
    uint64_t count_ = 0;
    uint64_t plain_ = 0;
    uint64_t timeInfo_ = 0;
    uint64_t beforeStartCalled_ = 0;
    uint64_t insideStart_ = 0;
    uint32_t insideStartThread_ = 0;
    bool insideStartThreadsDiffer_ = false;
    uint64_t whileStopping_ = 0;
    uint64_t afterStop_ = 0;
    uint64_t flagsMissing_ = 0;
    std::array<uint32_t, KeptThreads> threads_{};
    uint32_t threadCount_ = 0;
    bool threadsSaturated_ = false;

    // The index rule's chain, over every buffer switch.
    bool indexKnown_ = false;
    int32_t lastIndex_ = 0;
    int64_t lastSwitchNanos_ = 0;
    uint64_t indexErrors_ = 0;
    int32_t lastResolvedIndex_ = -1;

    // Breaks: a dropped event between two buffer switches.
    uint32_t droppedSeen_ = 0;
    bool broken_ = false;
    bool lastWasRunning_ = false;

    Cadence cadence_;
    GapHistogram gaps_;
    EnvelopeFit slots_;  // host time against the buffer count
    struct LateLevel {
        uint64_t count = 0;
        std::array<int64_t, KeptLate> first{};
    };
    std::array<LateLevel, LateLevels> late_{};
    Bursts bursts_;
    std::optional<int64_t> firstRunningNanos_;
    PositionCheck position_;
    // The skips the cadence took where the position's step is known (every
    // proven skip's is): the proven ones beyond those it did not take.
    int64_t cadenceSkips_ = 0;
    int64_t UnseenSkips() const
    {
        return std::max<int64_t>(0, static_cast<int64_t>(position_.skippedBuffers()) - cadenceSkips_);
    }
    uint64_t pollErrors_ = 0;
    std::optional<int32_t> pollAfterStop_;

    std::array<std::optional<Latencies>, KeptChanges> changes_{};
    uint64_t changeCount_ = 0;

    bool timeInfoAsked_ = false;
    uint64_t resetRequests_ = 0;
    int64_t firstResetNanos_ = 0;
    uint64_t rateChanges_ = 0;
    double lastRateChange_ = 0;
    int64_t lastRateChangeNanos_ = 0;
    bool finished_ = false;
    RunSeriesRecorder series_;
};
