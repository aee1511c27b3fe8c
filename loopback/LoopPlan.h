#pragma once
// What a loopback run sends, and when: the same plan drives the generator on
// the output channel and the analyzer of the input channel. Frames count from
// the stream's start on the host's own counter, the same for output and input.
//
// Output, frame by frame:
//   [0, pulseStart)         silence: the input's noise floor, before anything
//                           can have come back
//   [pulseStart, toneStart) a pseudo-random pulse: the integer delay by
//                           cross-correlation, searched over 0..maxDelay
//   [toneStart, testStart)  the multi-tone: the round trip to a fraction of a
//                           sample, unambiguous over 65,536 samples
//   [testStart, end of run) the phase-locked test tone, for dropouts, over the
//                           multi-tone's twelve low tones, which keep the
//                           delay known so that every slip gets its size
// The latency phase (up to testStart) lasts about 0.54 s at 48 kHz.

#include <cstdint>
#include <optional>
#include <string>

struct LoopSettings {
    double sampleRate = 48000;
    // The signal's peak, in dBFS: -60 to -6.
    double levelDbfs = -20;
    // The longest round trip the pulse is searched for, in frames (0 to 60000).
    // The search ends maxDelay frames after the pulse, so a longer search
    // means a later figure.
    int32_t maxDelay = 20000;
};

struct LoopPlan {
    double sampleRate;
    double levelDbfs;
    int32_t maxDelay;
    int64_t pulseStart;
    int64_t toneStart;
    int64_t testStart;
    // Linear peak of the signal (the pulse reaches it), and the factor that
    // scales the tones' relative amplitudes (0.20 and 0.01) below it.
    double peak;
    double toneScale;

    // The input frame after which the pulse search has seen every lag.
    int64_t searchEnd() const;
    // The input frame by which the round trip is measured for a loop of
    // `delay` frames: the run must last at least this long.
    int64_t latencyEnd(int64_t delay) const;
};

// The plan for `settings`; nullopt, with the reason in `*why`, for a rate
// outside 8 kHz to 768 kHz, a level above -6 dBFS (or below -60) or a
// maxDelay outside 0 to 60000 frames. Nothing is clamped: a measurement tool
// sends what it was asked to or nothing.
std::optional<LoopPlan> MakeLoopPlan(const LoopSettings& settings, std::string* why = nullptr);
