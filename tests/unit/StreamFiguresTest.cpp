// The stream summary's building blocks on known figures: the gap histogram's
// quantiles, the lower-envelope fit when its windows merge, and the probe of
// how often the machine holds a thread back.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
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

// The fit's uncertainty comes from its own points: none without a slope,
// wide for a few windows of late stamps, narrower as the run grows, and
// about zero for stamps on time.
TEST(EnvelopeFitTest, UncertaintyFromTheFitsOwnPoints)
{
    EnvelopeFit few(666667, 32);
    for (int64_t x = 0; x < 64; ++x)
        few.add(x, x * 666667);
    EXPECT_FALSE(few.uncertainty());

    std::vector<double> widths;
    for (int64_t points : {int64_t{96}, int64_t{960}, int64_t{9600}}) {
        EnvelopeFit fit(666667, 32);
        std::mt19937 random(11);
        std::uniform_real_distribution<double> late(0, 2e6);  // up to 2 ms
        for (int64_t x = 0; x < points; ++x)
            fit.add(x, static_cast<int64_t>(static_cast<double>(x) * 666667 + late(random)));
        ASSERT_TRUE(fit.slope() && fit.uncertainty()) << points;
        EXPECT_LE(std::fabs(*fit.slope() - 666667), 3 * *fit.uncertainty()) << points;
        widths.push_back(*fit.uncertainty());
    }
    EXPECT_GT(widths[0], widths[1]);
    EXPECT_GT(widths[1], widths[2]);

    EnvelopeFit exact(666667, 32);
    for (int64_t x = 0; x < 960; ++x)
        exact.add(x, x * 666667);
    ASSERT_TRUE(exact.uncertainty());
    EXPECT_LT(*exact.uncertainty(), 1e-6);
}

constexpr int64_t Ms = 1000000;

struct Naps {
    int count;
    int64_t overrun;  // each nap's, beyond the millisecond asked
};

struct TallyCase {
    const char* what;
    int64_t period;
    std::vector<Naps> naps;
    std::optional<double> share;
};

TEST(WakeTallyTest, StallsPerPeriodNapped)
{
    const TallyCase cases[] = {
        {"nothing napped", 5 * Ms, {}, std::nullopt},
        {"under a period napped", 5 * Ms, {{4, 0}}, std::nullopt},
        {"over half a period stalls", 5 * Ms, {{98, 0}, {2, 3 * Ms}}, 2 / (106.0 / 5)},
        {"half a period does not", 5 * Ms, {{98, 0}, {2, 5 * Ms / 2}}, 0.0},
        {"at least a millisecond", Ms, {{98, 0}, {2, 8 * Ms / 10}}, 0.0},
    };
    for (const TallyCase& c : cases) {
        WakeTally tally(c.period);
        for (const Naps& naps : c.naps) {
            for (int i = 0; i < naps.count; ++i)
                tally.add(Ms, Ms + naps.overrun);
        }
        ASSERT_EQ(tally.share().has_value(), c.share.has_value()) << c.what;
        if (c.share) {
            EXPECT_NEAR(*tally.share(), *c.share, 1e-9) << c.what;
        }
    }
}

// Each stall kept with its time, from when the nap was due to when it woke,
// the first KeptStalls of them; the share counts all.
TEST(WakeTallyTest, StallsAreKeptWithTheirTimes)
{
    WakeTally tally(5 * Ms);
    tally.add(Ms, Ms, 10 * Ms);
    tally.add(Ms, 5 * Ms, 20 * Ms);
    ASSERT_EQ(tally.stalls().size(), 1u);
    EXPECT_EQ(tally.stalls()[0].fromNanos, 16 * Ms);
    EXPECT_EQ(tally.stalls()[0].toNanos, 20 * Ms);
    EXPECT_FALSE(tally.full());
    for (size_t i = 0; i < WakeTally::KeptStalls; ++i)
        tally.add(Ms, 5 * Ms, static_cast<int64_t>(30 + 10 * i) * Ms);
    EXPECT_EQ(tally.stalls().size(), WakeTally::KeptStalls);
    EXPECT_TRUE(tally.full());
}

// A host on a clock of its own whose sleeps overrun by 4 ms every tenth time.
class ScriptedHost : public StreamHost {
public:
    StreamClock clock() override { return {&Now, &Thread}; }
    void sleep(double seconds) override
    {
        now_ += static_cast<int64_t>(seconds * 1e9);
        if (++sleeps_ % 10 == 0)
            now_ += 4 * Ms;
    }
    void audioPriority(bool) override {}
    std::unique_ptr<StreamWorker> worker(std::function<void()>) override { return nullptr; }

    static void Work(int64_t nanos) { now_ += nanos; }

private:
    static int64_t Now() { return now_; }
    static uint32_t Thread() { return 1; }
    static inline int64_t now_ = 0;
    int sleeps_ = 0;
};

TEST(WakeProbeTest, StallsCountOverTheTimeNappedNotTheTimeWorked)
{
    ScriptedHost host;
    WakeProbe probe(host, 5 * Ms);
    for (int i = 0; i < 2000; ++i) {
        probe.nap();
        ScriptedHost::Work(9 * Ms);  // an analysis that takes most of the run
    }
    // A stall in ten naps, 14 ms napped per ten.
    ASSERT_TRUE(probe.share());
    EXPECT_NEAR(*probe.share(), 1 / (14.0 / 5), 1e-9);
}

}  // namespace
