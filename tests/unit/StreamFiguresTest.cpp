// The stream summary's building blocks on known figures: the gap histogram's
// quantiles, the lower-envelope fit when its windows merge, and the probe of
// how often the machine holds a thread back.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "stream/EnvelopeFit.h"
#include "stream/GapHistogram.h"
#include "stream/WakeProbe.h"

namespace {

TEST(GapHistogramTest, QuantilesToAThousandthOfAPeriod)
{
    const double period = 666667;  // 32 frames at 48 kHz, ns
    GapHistogram gaps(period);
    for (int i = 0; i < 1000; ++i)
        gaps.add(static_cast<int64_t>(period + (i % 10) * 100));  // 0 to 0.14 % above
    for (int i = 0; i < 10; ++i)
        gaps.add(static_cast<int64_t>(3 * period));
    gaps.add(static_cast<int64_t>(100 * period));  // beyond the linear bins
    EXPECT_EQ(gaps.count(), 1011u);
    EXPECT_NEAR(gaps.quantileNanos(0.5), period + 500, period / 1000);
    EXPECT_NEAR(gaps.quantileNanos(0.99), 3 * period, period / 1000);
    EXPECT_NEAR(gaps.quantileNanos(1.0), 100 * period, 100 * period * 0.006);
    EXPECT_EQ(gaps.maxNanos(), static_cast<int64_t>(100 * period));
    EXPECT_EQ(GapHistogram(period).quantileNanos(0.5), 0);
}

TEST(EnvelopeFitTest, SlopeOfTheLowerEnvelopeAfterManyMerges)
{
    // 500 000 points (the windows merge five times), 300 ppm fast, a tenth of them late by up to 5 ms.
    const double slope = 666667 / 1.0003;
    EnvelopeFit fit(666667, 32);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int64_t x = 0; x < 500000; ++x) {
        double y = static_cast<double>(x) * slope + unit(random) * 20000;
        if (unit(random) < 0.1)
            y += unit(random) * 5e6;
        fit.add(x, static_cast<int64_t>(y));
    }
    EXPECT_LE(fit.windows(), EnvelopeFit::MaxWindows);
    ASSERT_TRUE(fit.slope());
    EXPECT_NEAR(*fit.slope() / slope - 1, 0, 1e-6);
    EXPECT_EQ(fit.spanX(), 499999);
}

TEST(EnvelopeFitTest, TooFewWindowsGiveNoSlope)
{
    EnvelopeFit fit(1000, 10);
    for (int64_t x = 0; x < 20; ++x)
        fit.add(x, x * 1000);
    EXPECT_FALSE(fit.slope());
    fit.add(25, 25000);
    ASSERT_TRUE(fit.slope());
    EXPECT_DOUBLE_EQ(*fit.slope(), 1000);
}

}  // namespace

namespace {

constexpr int64_t Ms = 1000000;

struct Naps {
    WakeTally::Kind kind;
    int count;
    int64_t overrun;  // each nap's, beyond the millisecond asked
};

struct TallyCase {
    const char* what;
    int64_t period;
    std::vector<Naps> naps;
    std::optional<double> share;
};

TEST(WakeTallyTest, StallsPerPeriodNappedOfTheWorseKind)
{
    const TallyCase cases[] = {
        {"nothing napped", 5 * Ms, {}, std::nullopt},
        {"over half a period stalls", 5 * Ms, {{WakeTally::Sleep, 98, 0}, {WakeTally::Sleep, 2, 3 * Ms}}, 2 / (106.0 / 5)},
        {"half a period does not", 5 * Ms, {{WakeTally::Sleep, 98, 0}, {WakeTally::Sleep, 2, 5 * Ms / 2}}, 0.0},
        {"at least a millisecond", Ms, {{WakeTally::Timer, 98, 0}, {WakeTally::Timer, 2, 8 * Ms / 10}}, 0.0},
        {"each kind over its own time, the worse",
         5 * Ms,
         {{WakeTally::Sleep, 199, 0}, {WakeTally::Sleep, 1, 4 * Ms}, {WakeTally::Timer, 10, 4 * Ms}},
         10 / (50.0 / 5)},
        {"a kind napped under a period counts not", 5 * Ms, {{WakeTally::Sleep, 100, 0}, {WakeTally::Timer, 1, 3 * Ms}}, 0.0},
    };
    for (const TallyCase& c : cases) {
        WakeTally tally(c.period);
        for (const Naps& naps : c.naps) {
            for (int i = 0; i < naps.count; ++i)
                tally.add(naps.kind, Ms, Ms + naps.overrun);
        }
        ASSERT_EQ(tally.share().has_value(), c.share.has_value()) << c.what;
        if (c.share) {
            EXPECT_NEAR(*tally.share(), *c.share, 1e-9) << c.what;
        }
    }
}

// A host on a clock of its own: its timer waits overrun by 4 ms every tenth
// time, its sleeps never.
class ScriptedHost : public StreamHost {
public:
    StreamClock clock() override { return {&Now, &Thread}; }
    void sleep(double seconds) override { now_ += static_cast<int64_t>(seconds * 1e9); }
    void timerWait(double seconds) override
    {
        sleep(seconds);
        if (++timerWaits_ % 10 == 0)
            now_ += 4 * Ms;
        if (timerWaits_ == 1000)
            enough_ = true;
    }
    std::unique_ptr<Beside> beside(std::function<void()> body) override
    {
        struct Joined : Beside {
            std::thread thread;
            ~Joined() override { thread.join(); }
        };
        auto joined = std::make_unique<Joined>();
        joined->thread = std::thread(std::move(body));
        return joined;
    }
    void audioPriority(bool on) override { priority_ = on; }

    static inline std::atomic<bool> enough_{false};
    static inline std::atomic<bool> priority_{false};

private:
    static int64_t Now() { return now_; }
    static uint32_t Thread() { return 1; }
    static inline std::atomic<int64_t> now_{0};
    int timerWaits_ = 0;
};

TEST(WakeProbeTest, NapsBesideTheRunInBothKindsAtAudioPriority)
{
    ScriptedHost host;
    WakeProbe probe(host, 5 * Ms);
    while (!ScriptedHost::enough_)
        std::this_thread::yield();
    EXPECT_TRUE(ScriptedHost::priority_);
    const std::optional<double> share = probe.stop();
    // The timer's naps: a stall in ten, 14 ms napped per ten.
    ASSERT_TRUE(share);
    EXPECT_NEAR(*share, 1 / (14.0 / 5), 0.01);
}

}  // namespace
