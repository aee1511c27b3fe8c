#pragma once
// The loop's half-sample delay: a linear-phase FIR, a Blackman-windowed
// sinc of an even number of taps. Symmetric taps delay every frequency by
// exactly (taps - 1) / 2 samples, here 31.5; the response is flat within
// 0.003 dB up to 0.45 of the rate (0.0001 dB up to a quarter, where every
// tone of the loop signal lies) and falls to nothing at half the rate, as
// any symmetric filter of an even length must.

#include <array>

constexpr int HalfSampleTaps = 64;
constexpr double HalfSampleGroupDelay = (HalfSampleTaps - 1) / 2.0;

// Tap j weighs the input j samples back; the taps sum to 1.
std::array<double, HalfSampleTaps> HalfSampleDelayTaps();
