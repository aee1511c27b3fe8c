#pragma once
// The loop's analysis on a thread of its own, at normal priority: it takes
// the input's buffers from the ring the callbacks fill and feeds them to the
// analyzer one at a time, so the run's thread, at an audio thread's
// priority, only drains, probes and stamps, and never holds back a driver's
// thread with our work. Each step is one buffer, or the pulse search once
// (a transform of a size the plan fixes); between steps it answers the
// run's questions, so nothing waits longer than a step.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "loopback/LoopAnalyzer.h"
#include "stream/SampleRing.h"
#include "stream/StreamHost.h"

class LoopAnalysis {
public:
    LoopAnalysis(const LoopPlan& plan, SampleRing& samples, StreamHost& host);
    // Ends the thread after its step under way: what is left is not analysed.
    ~LoopAnalysis();
    LoopAnalysis(const LoopAnalysis&) = delete;
    LoopAnalysis& operator=(const LoopAnalysis&) = delete;

    // The thread started: from here on it takes buffers.
    void start();
    // The result as far as the analysis got; `waiting` now and then while
    // the step under way ends.
    LoopResult result(const std::function<void()>& waiting);
    // Once nothing more is pushed: analyses what is left in the ring, then
    // the thread ends; `waiting` now and then meanwhile.
    void finish(const std::function<void()>& waiting);

private:
    void work();
    void wait(const std::function<bool()>& done, const std::function<void()>& waiting);

    LoopAnalyzer analyzer_;
    SampleRing& samples_;
    StreamHost& host_;
    std::vector<float> buffer_;
    std::unique_ptr<StreamWorker> worker_;
    std::atomic<bool> finishing_{false};  // nothing more comes: analyse the rest and end
    std::atomic<bool> ending_{false};     // end now
    std::atomic<bool> ended_{false};
    std::atomic<uint32_t> asked_{0};
    std::atomic<uint32_t> answered_{0};
    LoopResult answer_;
};
