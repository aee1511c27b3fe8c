// The report's series: bounded whatever the run's length, and a single
// extreme (one late callback, one stall) survives every merge of bins.

#include <gtest/gtest.h>

#include <algorithm>

#include "stream/Series.h"
#include "stream/Summariser.h"
#include "tests/unit/StreamSequence.h"

namespace {

constexpr int64_t Ms = 1000000;

TEST(StreamSeriesTest, StaysBoundedAndKeepsOneExtremeThroughEveryMerge)
{
    struct Case {
        const char* name;
        double seconds;  // fed at one value a millisecond
        int64_t extremeAtMs;
        double extreme;
    };
    const Case cases[] = {
        {"a short run, a spike early", 1, 10, 50},
        {"ten minutes, a spike in the middle", 600, 300000, 50},
        {"ten minutes, a dip at the very end", 600, 599999, -50},
        {"an hour, far past the planned bins", 3600, 1234567, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Series series(5 * Ms);
        const auto values = static_cast<int64_t>(c.seconds * 1000);
        for (int64_t ms = 0; ms < values; ++ms)
            series.add(ms * Ms, ms == c.extremeAtMs ? c.extreme : 1.0 + 0.001 * static_cast<double>(ms % 3));
        const TimeSeries out = series.finish(0, 1);
        ASSERT_FALSE(out.bins.empty());
        EXPECT_LE(out.bins.size(), Series::Bins);
        EXPECT_GT(out.bins.back().atSeconds + out.binSeconds, c.seconds - out.binSeconds);
        uint64_t total = 0;
        const SeriesBin* holder = nullptr;
        for (const SeriesBin& bin : out.bins) {
            total += bin.count;
            EXPECT_LE(bin.min, bin.median);
            EXPECT_LE(bin.median, bin.max);
            if (bin.max == c.extreme || bin.min == c.extreme)
                holder = &bin;
        }
        EXPECT_EQ(total, static_cast<uint64_t>(values));
        ASSERT_NE(holder, nullptr);
        const double at = static_cast<double>(c.extremeAtMs) / 1000;
        EXPECT_LE(holder->atSeconds, at);
        EXPECT_GT(holder->atSeconds + out.binSeconds, at);
        // The median is the typical value, not pulled by the one extreme.
        EXPECT_NEAR(holder->median, 1.001, 0.002);
    }
}

TEST(StreamSeriesTest, AStretchWithoutValuesLeavesNoBins)
{
    Series series(10 * Ms);
    for (int64_t ms = 0; ms < 1000; ++ms)
        if (ms < 400 || ms >= 600)
            series.add(ms * Ms, 1);
    const TimeSeries out = series.finish(-250 * Ms, 1);
    for (const SeriesBin& bin : out.bins)
        EXPECT_FALSE(bin.atSeconds > 0.66 && bin.atSeconds < 0.84) << bin.atSeconds;
    EXPECT_DOUBLE_EQ(out.bins.front().atSeconds, 0.25);  // times from the origin given
}

// From the summary: one callback 4 periods late in a long run is a gap
// bin's maximum, the clock's residual stays near zero on an exact clock, and
// the histogram holds every gap.
TEST(StreamSeriesTest, TheSummaryShowsOneLateCallbackOfALongRun)
{
    StreamProfile profile;
    profile.bufferSize = 256;
    profile.sampleRate = 48000;
    profile.seconds = 120;
    profile.noiseMicros = 20;
    Summariser summariser(SettingsOf(profile));
    int64_t beats = 0;
    StreamPlay play;
    play.event = [&](const StreamEvent& event) {
        StreamEvent late = event;
        if (event.phase == HostPhase::Running && ++beats == 10000)
            late.hostNanos += 4 * 5333333;
        summariser.add(late);
    };
    play.poll = [&](const PositionPoll& poll) { summariser.add(poll); };
    const RunFacts facts = PlayRun(profile, play);
    const StreamSummary s = summariser.finish(facts);
    const TimeSeries& gaps = s.series.gaps;
    ASSERT_FALSE(gaps.bins.empty());
    EXPECT_LE(gaps.bins.size(), Series::Bins);
    const auto top = std::max_element(gaps.bins.begin(), gaps.bins.end(),
                                       [](const SeriesBin& a, const SeriesBin& b) { return a.max < b.max; });
    EXPECT_NEAR(top->max, 5 * 5333.3, 100);
    EXPECT_NEAR(top->median, 5333.3, 100);
    EXPECT_NEAR(top->atSeconds, 10000 * 256 / 48000.0, 1.0);
    for (const SeriesBin& bin : s.series.clock.bins)
        EXPECT_LT(std::abs(bin.median), 200) << bin.atSeconds;
    uint64_t counted = 0;
    for (uint64_t n : s.series.histogram)
        counted += n;
    EXPECT_EQ(s.series.histogram.size(), RunSeriesRecorder::HistogramBins);
    EXPECT_GT(s.series.histogram.back(), 0u);  // the late one, past three periods
    EXPECT_GT(counted, 20000u);
}

}  // namespace
