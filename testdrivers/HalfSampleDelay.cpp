#include "testdrivers/HalfSampleDelay.h"

#include <cmath>
#include <numbers>

std::array<double, HalfSampleTaps> HalfSampleDelayTaps()
{
    constexpr double pi = std::numbers::pi;
    std::array<double, HalfSampleTaps> taps{};
    double sum = 0;
    // One half computed and mirrored, so that the taps are symmetric bit for
    // bit whatever the maths library rounds: that is the linear phase.
    for (int j = 0; j < HalfSampleTaps / 2; ++j) {
        // Never 0: the taps sit half a sample either side of the centre.
        const double t = j - HalfSampleGroupDelay;
        const double window = 0.42 + 0.5 * std::cos(2 * pi * t / HalfSampleTaps) +
                              0.08 * std::cos(4 * pi * t / HalfSampleTaps);
        taps[j] = std::sin(pi * t) / (pi * t) * window;
        taps[HalfSampleTaps - 1 - j] = taps[j];
        sum += 2 * taps[j];
    }
    for (double& tap : taps)
        tap /= sum;
    return taps;
}
