#pragma once
// The loop input's samples on their way from the driver's callback to the
// analysis: one buffer's worth a slot, with its first frame. Preallocated;
// one producer (the callback, one at a time) and one consumer (the run);
// push and pop allocate nothing, take no lock and make no system call. A
// full ring drops the buffer: the analysis then counts its frames as not
// seen, never as the driver's dropout.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class SampleRing {
public:
    SampleRing(size_t slots, size_t frames) : frames_(frames), samples_(slots * frames), first_(slots), slots_(slots) {}
    SampleRing(const SampleRing&) = delete;
    SampleRing& operator=(const SampleRing&) = delete;

    // `frames` samples (as many as the ring was made for) from frame `first`.
    bool push(int64_t first, const float* samples)
    {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == slots_)
            return false;
        const size_t slot = tail % slots_;
        std::memcpy(&samples_[slot * frames_], samples, frames_ * sizeof(float));
        first_[slot] = first;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // The oldest buffer, if any: its first frame, its samples into `out`
    // (room for frames()).
    bool pop(int64_t& first, float* out)
    {
        const size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire))
            return false;
        const size_t slot = head % slots_;
        first = first_[slot];
        std::memcpy(out, &samples_[slot * frames_], frames_ * sizeof(float));
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    size_t frames() const { return frames_; }

private:
    size_t frames_;
    std::vector<float> samples_;
    std::vector<int64_t> first_;
    size_t slots_;
    std::atomic<size_t> head_{0};
    std::atomic<size_t> tail_{0};
};
