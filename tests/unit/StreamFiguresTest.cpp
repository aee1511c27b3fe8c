// The stream summary's building blocks on known figures: the gap histogram's
// quantiles and the lower-envelope fit when its windows merge.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "stream/EnvelopeFit.h"
#include "stream/GapHistogram.h"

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
