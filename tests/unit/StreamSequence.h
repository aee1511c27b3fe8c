#pragma once
// Plays a driver's run as the stream runner would see it: the callbacks'
// events with their stamps, phases and time info, the position polls and the
// run's facts, from a few parameters: the period and clock error, scheduling
// noise and late stamps (with the catch-up that follows them), jitter,
// skipped buffers, position faults and events at the run's edges.

#include <cstdint>
#include <functional>
#include <optional>

#include "stream/RunFacts.h"
#include "stream/StreamEvent.h"

struct StreamProfile {
    int32_t bufferSize = 256;
    double sampleRate = 48000;
    double seconds = 5;
    double clockError = 0;  // the driver's clock against real time: +0.005 is 0.5 % fast

    // Scheduling: every stamp late by up to noiseMicros; a share of them
    // late by lateMinMs..lateMaxMs (from lateFrom seconds on), the ones due
    // meanwhile coming right after; jitter: each late by up to this many
    // periods, the schedule kept.
    double noiseMicros = 20;
    double lateShare = 0;
    double lateMinMs = 1;
    double lateMaxMs = 5;
    double lateFrom = 0;
    double jitterPeriods = 0;
    int skipEvery = 0;  // every Nth buffer gets no callback
    // The first callback this long after start returned (a clock locking):
    // the buffers due before it get none.
    double firstAfterMs = 0;
    // Buffers delivered this many at a time, back to back, when the last of
    // them is due (a driver over a longer system period).
    int burst = 1;
    double burstLateShare = 0;  // bursts late as a whole by lateMinMs..lateMaxMs
    // Each callback on the next tick of a timer of this resolution (a
    // driver woken by a 1 ms timer calls back after 5 or 6 ms).
    double tickMicros = 0;

    bool callbacks = true;
    bool timeInfo = true;
    bool agreed = true;  // the driver asked selector 7 and was answered 1
    enum class Position { Right, StuckAtZero, HalvesSwapped } position = Position::Right;
    uint64_t positionStart = 0;  // buffer 0's position: a hardware counter need not start at 0
    bool flagsValid = true;
    int insideStart = 0;  // buffer switches inside start, on its thread
    int afterStop = 0;    // buffer switches after stop returned
    double resetAt = -1;  // seconds after start: a reset request
    double pollEvery = -1;  // seconds between polls while running; 0 none; below 0 the run's (PollGapNanos)
    // getSamplePosition answers the last buffer delivered, as a driver that
    // counts what it hands over; else the last one due.
    bool pollDelivered = false;
    std::optional<Latencies> afterBuffers = Latencies{256, 512};
    uint32_t seed = 1;
};

struct StreamPlay {
    std::function<void(const StreamEvent&)> event;
    std::function<void(const PositionPoll&)> poll = [](const PositionPoll&) {};
};

constexpr uint32_t StartThread = 1;
constexpr uint32_t DriverThread = 2;
constexpr uint32_t MessageThread = 3;

// Plays the run into `play`; answers the facts the runner would give.
RunFacts PlayRun(const StreamProfile& profile, const StreamPlay& play);

StreamSettings SettingsOf(const StreamProfile& profile);
