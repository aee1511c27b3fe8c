#pragma once
// The queue between a running driver's callbacks and the summary: bounded,
// preallocated, lock-free, many producers (callbacks come on the thread that
// called start, on driver threads and, for messages, on yet others) and one
// consumer. A slot array with a sequence number per slot, after Dmitry
// Vyukov's bounded queue. push allocates nothing, takes no lock and makes no
// system call; when the ring is full it drops the event and counts the drop,
// so that a full ring is never mistaken for a callback the driver missed.
// A dropped event that matters beyond its count (a reset request, a rate
// change while running) is kept apart in counters of its own, atomically,
// so that none of them is lost.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "stream/StreamEvent.h"

class EventRing {
public:
    // Room for `capacity` events, rounded up to a power of two (at least 2).
    // A slot is 96 bytes: 16384 of them (1.5 MiB) hold 2.7 s of the busiest
    // run (192 kHz, 32 frames: 6000 callbacks a second) between two pops.
    explicit EventRing(size_t capacity);
    EventRing(const EventRing&) = delete;
    EventRing& operator=(const EventRing&) = delete;

    // From any thread, real-time safe. Stamps the event's droppedBefore.
    // False: the ring was full and the event was dropped (and counted).
    bool push(const StreamEvent& event);

    // From the one consumer thread only. False: nothing (complete) to take.
    bool pop(StreamEvent& event);

    uint32_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    // What was kept apart of the dropped events; read once the callbacks are off.
    LostEvents lost() const;
    size_t capacity() const { return mask_ + 1; }

private:
    struct Slot {
        std::atomic<size_t> sequence{0};
        StreamEvent event;
    };

    static_assert(std::atomic<size_t>::is_always_lock_free);
    static_assert(std::atomic<uint32_t>::is_always_lock_free);

    std::unique_ptr<Slot[]> slots_;
    size_t mask_ = 0;
    // The producers' ticket, the drop count and the consumer's position each
    // on a cache line of its own.
    alignas(64) std::atomic<size_t> tail_{0};
    alignas(64) std::atomic<uint32_t> dropped_{0};
    alignas(64) size_t head_ = 0;

    void keepApart(const StreamEvent& event);

    alignas(64) std::atomic<uint64_t> lostResets_{0};
    std::atomic<int64_t> firstLostReset_{0};
    std::atomic<uint64_t> lostRateChanges_{0};
    std::atomic<int64_t> lastLostRateNanos_{0};
    std::atomic<uint64_t> lastLostRate_{0};  // the double's bits
    static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free);
};
