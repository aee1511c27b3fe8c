#pragma once
// Keeps every call a cycle made into drivers, in order, and tells a sink as
// each one begins and ends. When a driver crashes or hangs, another thread
// reads what was recorded while the cycle's thread is stuck in the driver,
// so the record is guarded by a small lock.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <vector>

#include "recording/CallRecord.h"

class CallSink {
public:
    virtual ~CallSink() = default;
    virtual void began(const CallRecord& call) = 0;
    virtual void ended(const CallRecord& call) = 0;
};

class Recorder {
public:
    using Clock = std::chrono::steady_clock;

    explicit Recorder(CallSink* sink = nullptr) : sink_(sink) {}
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Records `call` as under way; answers its position for end().
    size_t begin(const CallRecord& call);
    // The driver returned: `call` holds what it answered and left.
    void end(size_t position, const CallRecord& call);

    std::vector<CallRecord> calls() const;
    void clear();
    // When a call last began or ended.
    Clock::time_point lastActivity() const;
    // True while the driver has not returned from a call.
    bool inCall() const { return open_.load() > 0; }

private:
    class Guard {
    public:
        explicit Guard(std::atomic_flag& flag) : flag_(flag)
        {
            while (flag_.test_and_set(std::memory_order_acquire)) {
            }
        }
        ~Guard() { flag_.clear(std::memory_order_release); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        std::atomic_flag& flag_;
    };

    CallSink* sink_;
    mutable std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
    std::vector<CallRecord> calls_;
    std::vector<Clock::time_point> starts_;
    std::atomic<Clock::rep> lastActivity_{Clock::now().time_since_epoch().count()};
    std::atomic<int> open_{0};
};
