#pragma once
// A loop profile in numbers: how far behind the output its inputs run, what
// happens to the signal on the way, what the driver reports, and where it
// drops a buffer or clicks. Frames are the host's own count: the n-th buffer
// switch (from 0, every callback counted) carries output and input frames
// [n B, (n + 1) B), and a signal sample played as output frame t comes back
// as input frame t + roundTrip. docs/stream.md has the table at 48 kHz.

#include <cstdint>

#include "testdrivers/Profile.h"
#include "testdrivers/StreamPlan.h"

// The converters' share of every loop's round trip, beyond the buffers.
constexpr int32_t ConverterFrames = 37;
// What the misreporting driver leaves out of its output latency.
constexpr int32_t UnreportedFrames = 300;
// Where the faults strike, in seconds of the run.
constexpr double DropAfterSeconds = 1.5;
constexpr double FirstClickSeconds = 1.0;
constexpr double ClickEverySeconds = 0.06;
constexpr int32_t ClickCount = 50;

struct LoopDesign {
    bool wired = false;     // output k returns on input k
    DriverLatencies reported{};   // what getLatencies answers once buffers exist
    double roundTrip = 0;   // the true delay, input frame - output frame
    // How far behind its input frame an output frame is read from the
    // history; the half-sample filter adds its group delay to it.
    int32_t historyDelay = 0;
    bool halfSample = false;
    float gain = 1;         // -1: inverted
    float noiseRms = 0;     // white noise added to every input; 0: none
    // From this buffer switch on, the input runs a buffer ahead: the input
    // frames that switch should have carried are never heard. -1: never.
    int64_t dropSwitch = -1;
    // One-sample clicks of full scale added at input frames firstClick +
    // k clickEvery, k = 0 .. clicks - 1.
    int64_t firstClick = 0;
    int64_t clickEvery = 0;
    int32_t clicks = 0;
};

// The loop of `style` for buffers of `bufferSize` frames at `rate`, in an
// engine whose honest latencies are `engine`: the round trip is what the
// engine reports plus the converters, and every style but the misreporting
// one reports it whole.
LoopDesign DesignLoop(LoopStyle style, DriverLatencies engine, int32_t bufferSize, double rate);

// The input frame of click `k`.
inline int64_t ClickFrame(const LoopDesign& design, int32_t k)
{
    return design.firstClick + k * design.clickEvery;
}
