#pragma once
// The loop itself: what the host plays on output k comes back on input k as
// the profile's LoopDesign says. The delivery thread calls beforeSwitch and
// afterSwitch around every buffer switch it makes; they allocate nothing,
// take no lock and make no system call. Portable, free of any clock or
// thread, so that a test can play the host.

#include <array>
#include <cstdint>
#include <memory>

#include "loopback/SampleFormat.h"
#include "testdrivers/HalfSampleDelay.h"
#include "testdrivers/LoopDesign.h"
#include "testdrivers/Profile.h"
#include "testdrivers/StreamPlan.h"
#include "testdrivers/StreamRecords.h"

class LoopPath {
public:
    // In createBuffers, once the halves are handed out: the loop for the
    // channels the host asked for, input k fed from output k where both are
    // there. False when its memory cannot be had.
    bool prepare(const Profile& profile, DriverLatencies engine, const BufferInfo* infos,
                 int32_t count, int32_t bufferSize);
    void release();
    bool empty() const { return !memory_; }

    // At start, before the first buffer switch: silence behind, buffer
    // switch 0 next, the faults placed for `rate`.
    void start(double rate);
    // Fills the input halves of `index` for the coming buffer switch.
    void beforeSwitch(int32_t index) noexcept;
    // Takes in the output halves of `index` the host has just filled, and
    // counts the switch.
    void afterSwitch(int32_t index) noexcept;

    const LoopDesign& design() const { return design_; }

private:
    struct Channel {
        int32_t number;
        SampleFormat format;
        void* halves[2];
        float* history;  // an output's frames; an input reads its output's (nullptr: none)
    };

    float fromHistory(const float* history, int64_t frame) const noexcept;
    float noise(int32_t input, int64_t frame) const noexcept;

    LoopStyle style_ = LoopStyle::None;
    DriverLatencies engine_{};
    int32_t bufferSize_ = 0;
    LoopDesign design_;
    std::array<double, HalfSampleTaps> taps_{};

    std::unique_ptr<Channel[]> inputs_;
    std::unique_ptr<Channel[]> outputs_;  // looped ones only
    int32_t inputCount_ = 0;
    int32_t outputCount_ = 0;
    // Each looped output's history of historyFrames_ (a power of two), then
    // one buffer of scratch for the input being made.
    std::unique_ptr<float[]> memory_;
    int64_t historyFrames_ = 0;
    float* scratch_ = nullptr;
    int64_t switches_ = 0;
};
