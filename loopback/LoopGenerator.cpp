/*
 * Renders the loop's output signal from tables built once. The constructor scales the pulse, sums
 * the twelve low tones over one 65536-frame period, and makes single periods of the first and test
 * tones. render() then walks a frame range through the plan's stretches, indexing each table by
 * the frame's offset from its stretch start, so consecutive calls join without a phase break.
 */
#include "loopback/LoopGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "loopback/LoopSignal.h"

namespace {

// One period of a sine, `length` samples long; with 16 this is the first tone, whose step 4096 of
// 65536 is 1/16 cycle per sample.
std::vector<float> Period(int length, double amplitude)
{
    std::vector<float> table(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        table[static_cast<size_t>(i)] =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * i / length));
    return table;
}

} // namespace

LoopGenerator::LoopGenerator(const LoopPlan& plan)
    : plan_(plan),
      pulse_(PulseLength),
      lowTones_(PhaseUnits),
      firstTone_(Period(16, FirstToneAmplitude * plan.toneScale)),
      testTone_(Period(TestTonePeriod, TestToneAmplitude * plan.toneScale))
{
    FillPulse(pulse_.data());
    for (float& sample : pulse_)
        sample = static_cast<float>(sample * plan.peak);

    // Tone i at frame t is sin(2 pi (step * t mod 65536) / 65536): one table
    // of sines serves all twelve, exactly, at every frame.
    std::vector<double> sine(PhaseUnits);
    for (uint32_t i = 0; i < PhaseUnits; ++i)
        sine[i] = std::sin(2 * std::numbers::pi * i / PhaseUnits);
    const double amplitude = LowToneAmplitude * plan.toneScale;
    for (uint32_t t = 0; t < PhaseUnits; ++t) {
        double sum = 0;
        // Starts at 1: tone 0, the first tone, has its own table so that it can be swapped for the
        // test tone.
        for (int tone = 1; tone < ToneCount; ++tone)
            sum += sine[(ToneSteps[tone] * t) % PhaseUnits];
        lowTones_[t] = static_cast<float>(amplitude * sum);
    }
}

void LoopGenerator::render(int64_t firstFrame, float* out, size_t frames) const noexcept
{
    int64_t frame = firstFrame;
    const int64_t end = firstFrame + static_cast<int64_t>(frames);
    // Silence, then the pulse, then the tones, each a plain loop.
    for (; frame < end && frame < plan_.pulseStart; ++frame)
        *out++ = 0.0f;
    for (; frame < end && frame < plan_.toneStart; ++frame)
        *out++ = pulse_[static_cast<size_t>(frame - plan_.pulseStart)];
    if (frame >= end)
        return;
    // The low tones keep counting from toneStart through testStart, so they run on unbroken under
    // the test tone.
    size_t low = static_cast<size_t>(frame - plan_.toneStart) % PhaseUnits;
    // `low % 16` follows the first tone's phase, since 16 divides 65536.
    for (; frame < end && frame < plan_.testStart; ++frame) {
        *out++ = lowTones_[low] + firstTone_[low % 16];
        low = (low + 1) % PhaseUnits;
    }
    if (frame >= end)
        return;
    size_t test = static_cast<size_t>(frame - plan_.testStart) % TestTonePeriod;
    for (; frame < end; ++frame) {
        *out++ = lowTones_[low] + testTone_[test];
        low = (low + 1) % PhaseUnits;
        // A compare wraps the index instead of a modulo, as the period of 13 is not a power of
        // two.
        test = test + 1 == TestTonePeriod ? 0 : test + 1;
    }
}
