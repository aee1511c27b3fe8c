#pragma once
// The pulse's normalised cross-correlation with the input over every lag
// from 0 to maxDelay.

#include <cstdint>
#include <vector>

struct PulseMatch {
    int64_t delay;  // the lag of the largest |correlation|
    double peak;    // the correlation there, signed: negative for an inverted loop
    // sqrt of the sum of the squared correlations within 3 lags of the peak,
    // at most 1: a fractional or band-limited delay spreads the peak over
    // its neighbours, and this gathers it again.
    double match;
};

// `window` holds the input from the pulse's start on: PulseLength + maxDelay
// + PulseSearchMargin frames.
PulseMatch FindPulse(const std::vector<float>& window, int32_t maxDelay);
