#pragma once
// The parts of the loop signal that the generator sends and the analyzer
// expects, in one place.

#include <cstdint>

#include "loopback/LoopPlan.h"

// The multi-tone: 13 sines, tone i advancing ToneSteps[i] / PhaseUnits of a
// cycle per sample. The first, at fs/16, gives the delay's fraction of a
// 16-sample period; with the delay known modulo M, the next tone's phase is
// off by half a cycle exactly when the delay is M more (M * step is an odd
// multiple of PhaseUnits / 2), so each tone adds one bit: 16 << 12 = 65536.
constexpr int ToneCount = 13;
constexpr uint32_t PhaseUnits = 65536;
constexpr uint32_t ToneSteps[ToneCount] = {4096, 2048, 3072, 2560, 2304, 2176, 1088,
                                           1312, 1552, 1800, 3332, 3586, 3841};
constexpr double FirstToneAmplitude = 0.20;
constexpr double LowToneAmplitude = 0.01;
// The most the tones can add up to: the scale that keeps them below the peak.
constexpr double ToneSumBound = FirstToneAmplitude + (ToneCount - 1) * LowToneAmplitude;

// The test tone replaces the first tone from testStart on. Its period is a
// whole number of samples, and odd, unlike every buffer size a driver uses,
// so a lost or repeated buffer always moves its phase.
constexpr int TestTonePeriod = 13;
constexpr double TestToneAmplitude = FirstToneAmplitude;

constexpr int PulseLength = 4096;
// Lags past maxDelay correlated too, so the peak's neighbours are known.
constexpr int PulseSearchMargin = 3;

// The pulse: PulseLength samples of +-1 from a fixed sequence.
void FillPulse(float* samples);
