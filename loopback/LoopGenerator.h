#pragma once
// The loop's output signal, rendered from inside the driver's callback. The
// constructor builds every table (about 280 KB); render() then only copies
// and adds table entries: no allocation, no lock, no system call, no sin().

#include <cstddef>
#include <cstdint>
#include <vector>

#include "loopback/LoopPlan.h"

class LoopGenerator {
public:
    explicit LoopGenerator(const LoopPlan& plan);

    // The output for frames [firstFrame, firstFrame + frames), at most the
    // plan's peak. Frames before 0 are silence.
    void render(int64_t firstFrame, float* out, size_t frames) const noexcept;

private:
    LoopPlan plan_;
    std::vector<float> pulse_;     // scaled to the peak
    std::vector<float> lowTones_;  // the twelve low tones, one 65536-frame period
    std::vector<float> firstTone_; // one period of 16
    std::vector<float> testTone_;  // one period of TestTonePeriod
};
