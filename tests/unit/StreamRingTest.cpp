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

}  // namespace
