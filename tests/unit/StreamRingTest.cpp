// The ring between callbacks and the summary: many producers on real
// threads, one consumer; when full it drops, counts and says so.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "stream/EventRing.h"

namespace {

StreamEvent Numbered(uint32_t producer, int64_t number)
{
    StreamEvent event;
    event.threadId = producer;
    event.hostNanos = number;
    return event;
}

// Every event arrives once, each producer's in its order, while producers
// and the consumer race (the ring laps many times).
TEST(EventRingTest, ManyProducersOneConsumer)
{
    constexpr uint32_t Producers = 4;
    constexpr int64_t Each = 20000;
    EventRing ring(64);
    std::atomic<bool> go{false};
    std::atomic<uint32_t> refused{0};
    std::vector<std::thread> producers;
    for (uint32_t p = 0; p < Producers; ++p) {
        producers.emplace_back([&, p] {
            while (!go.load())
                std::this_thread::yield();
            for (int64_t i = 0; i < Each; ++i) {
                // A full ring drops; here the producer tries again so that
                // every event is accounted for.
                while (!ring.push(Numbered(p, i))) {
                    refused.fetch_add(1);
                    std::this_thread::yield();
                }
            }
        });
    }
    go = true;
    std::vector<int64_t> next(Producers, 0);
    std::vector<uint32_t> droppedBefore(Producers, 0);
    int64_t received = 0;
    StreamEvent event;
    while (received < Producers * Each) {
        if (!ring.pop(event)) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_LT(event.threadId, Producers);
        ASSERT_EQ(event.hostNanos, next[event.threadId]) << "producer " << event.threadId;
        ++next[event.threadId];
        // Drops only ever add up: a producer's later event has seen at least
        // as many as its earlier one.
        EXPECT_GE(event.droppedBefore, droppedBefore[event.threadId]);
        droppedBefore[event.threadId] = event.droppedBefore;
        ++received;
    }
    for (std::thread& producer : producers)
        producer.join();
    EXPECT_FALSE(ring.pop(event));
    // Every refused push was counted as a drop, none lost in the race.
    EXPECT_EQ(ring.dropped(), refused.load());
}

TEST(EventRingTest, FullRingDropsCountsAndRecovers)
{
    EventRing ring(5);
    ASSERT_EQ(ring.capacity(), 8u);
    for (int64_t i = 0; i < 8; ++i)
        EXPECT_TRUE(ring.push(Numbered(0, i)));
    EXPECT_FALSE(ring.push(Numbered(0, 8)));
    EXPECT_FALSE(ring.push(Numbered(0, 9)));
    EXPECT_EQ(ring.dropped(), 2u);

    StreamEvent event;
    ASSERT_TRUE(ring.pop(event));
    EXPECT_EQ(event.hostNanos, 0);
    EXPECT_EQ(event.droppedBefore, 0u);
    EXPECT_TRUE(ring.push(Numbered(0, 10)));
    for (int64_t expected : {1, 2, 3, 4, 5, 6, 7}) {
        ASSERT_TRUE(ring.pop(event));
        EXPECT_EQ(event.hostNanos, expected);
    }
    ASSERT_TRUE(ring.pop(event));
    EXPECT_EQ(event.hostNanos, 10);
    EXPECT_EQ(event.droppedBefore, 2u) << "the first event after the hole tells of it";
    EXPECT_FALSE(ring.pop(event));
}

// A full ring drops what comes, but a reset request or a rate change while
// running is kept apart: counted, with the first reset's time and the last
// rate, so that none is lost.
TEST(EventRingTest, DroppedEventsThatMatterAreKeptApart)
{
    EventRing ring(2);
    for (int64_t i = 0; i < 2; ++i)
        ASSERT_TRUE(ring.push(Numbered(0, i)));
    const auto message = [](CallbackKind kind, HostPhase phase, int64_t nanos, int32_t selector, double rate) {
        StreamEvent event = Numbered(1, nanos);
        event.kind = kind;
        event.phase = phase;
        event.selector = selector;
        event.rate = rate;
        return event;
    };
    EXPECT_FALSE(ring.push(message(CallbackKind::AsioMessage, HostPhase::Running, 30, MessageResetRequest, 0)));
    EXPECT_FALSE(ring.push(message(CallbackKind::AsioMessage, HostPhase::Running, 40, MessageResetRequest, 0)));
    EXPECT_FALSE(ring.push(message(CallbackKind::SampleRateDidChange, HostPhase::Running, 60, 0, 44100)));
    EXPECT_FALSE(ring.push(message(CallbackKind::SampleRateDidChange, HostPhase::Running, 50, 0, 96000)));
    // Neither a resync request nor a rate change after stop matters apart.
    EXPECT_FALSE(ring.push(message(CallbackKind::AsioMessage, HostPhase::Running, 70, MessageResyncRequest, 0)));
    EXPECT_FALSE(ring.push(message(CallbackKind::SampleRateDidChange, HostPhase::Stopped, 80, 0, 32000)));
    EXPECT_FALSE(ring.push(Numbered(0, 90)));
    const LostEvents lost = ring.lost();
    EXPECT_EQ(ring.dropped(), 7u);
    EXPECT_EQ(lost.resets, 2u);
    EXPECT_EQ(lost.firstResetNanos, 30);
    EXPECT_EQ(lost.rateChanges, 2u);
    EXPECT_EQ(lost.lastRateNanos, 60);
    EXPECT_EQ(lost.lastRate, 44100);
}

}  // namespace
