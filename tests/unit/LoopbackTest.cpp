/*
 * Tests the loopback latency measurement from start to finish. A plan is built from a rate, a
 * level and a longest delay. Its signal is rendered and passed through a synthetic loop with a set
 * delay, gain, polarity and noise, then analysed back into a result. Plan, Sent and Measured chain
 * these steps so each test states only its loop. Parametrised suites check the round trip to a
 * hundredth of a sample and each dropout's kind, frame and size. The last tests turn a result into
 * figures, findings and a latency judgement.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "loopback/LatencyJudgement.h"
#include "loopback/LoopAnalyzer.h"
#include "loopback/LoopFigures.h"
#include "loopback/LoopGenerator.h"
#include "stream/LoopReport.h"
#include "tests/unit/SyntheticLoop.h"

namespace {

// A refusal becomes a failure of the calling test, and the message carries MakeLoopPlan's reason
// from why.
LoopPlan Plan(double rate, double levelDbfs = -20, int32_t maxDelay = 20000)
{
    std::string why;
    const std::optional<LoopPlan> plan = MakeLoopPlan({rate, levelDbfs, maxDelay}, &why);
    EXPECT_TRUE(plan) << why;
    return *plan;
}

// Returns the first frames of the plan's signal. For the default level and longest delay, one
// signal per sample rate is kept in a static map. It is rendered to at least 160000 frames and
// rendered again, longer, only when a longer one is asked for. For example, a 50000-frame request
// at 48000 Hz renders 160000 frames, and a later 170000-frame request renders 170000 frames.
Signal Sent(const LoopPlan& plan, size_t frames)
{
    // The usual plans' signals, rendered once per rate for every test.
    static std::map<double, Signal> rendered;
    // The cache is keyed by sample rate alone, so a plan with any other level or longest delay
    // must render fresh or it would get the wrong signal.
    if (plan.levelDbfs != -20 || plan.maxDelay != 20000)
        return Rendered(plan, frames);
    Signal& signal = rendered[plan.sampleRate];
    if (signal.size() < frames)
        signal = Rendered(plan, std::max<size_t>(frames, 160000));
    // Copies out exactly frames samples, even when the cached signal is longer.
    return Signal(signal.begin(), signal.begin() + static_cast<std::ptrdiff_t>(frames));
}

LoopResult Measured(double rate, const Loop& loop)
{
    const LoopPlan plan = Plan(rate);
    // The run lasts 2000 frames past the end of the latency phase for this loop's delay, so the
    // analysis reaches tracking and produces estimates.
    const auto frames = static_cast<size_t>(plan.latencyEnd(static_cast<int64_t>(loop.delay)) + 2000);
    Signal in = Through(Sent(plan, frames), loop);
    AddNoise(in, loop.noiseDbfs);
    return Analysed(plan, in);
}

TEST(LoopPlanTest, RefusesWhatItCannotSendRatherThanClamping)
{
    const struct {
        LoopSettings settings;
        const char* why;
    } refused[] = {
        {{48000, -5.9, 20000}, "level outside -60 to -6 dBFS"},
        {{48000, 0, 20000}, "level outside -60 to -6 dBFS"},
        {{48000, -61, 20000}, "level outside -60 to -6 dBFS"},
        {{48000, std::nan(""), 20000}, "level outside -60 to -6 dBFS"},
        {{0, -20, 20000}, "sample rate outside 8000 to 768000 Hz"},
        {{std::nan(""), -20, 20000}, "sample rate outside 8000 to 768000 Hz"},
        {{48000, -20, -1}, "longest delay outside 0 to 60000 frames"},
        {{48000, -20, 60001}, "longest delay outside 0 to 60000 frames"},
    };
    for (const auto& r : refused) {
        std::string why;
        EXPECT_FALSE(MakeLoopPlan(r.settings, &why)) << r.why;
        EXPECT_EQ(why, r.why);
    }
    // Both ends of every range are accepted, so the limits are inclusive.
    EXPECT_TRUE(MakeLoopPlan({48000, -6, 60000}));
    EXPECT_TRUE(MakeLoopPlan({768000, -60, 0}));
}

TEST(LoopPlanTest, LatencyIsKnownWithinTheFirstSecondForATypicalDriver)
{
    for (double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
        const LoopPlan plan = Plan(rate);
        // A 5000-frame delay must be known before one second's worth of frames at each of these
        // rates.
        EXPECT_LT(plan.latencyEnd(5000), rate) << rate;
    }
}

// Rendering in pieces must give the same samples as one render from frame 0. The peak must equal
// the level as a linear amplitude, and everything before the pulse must be silent.
TEST(LoopGeneratorTest, PeakIsTheLevelAndPiecesDoNotMatter)
{
    for (double level : {-6.0, -20.0, -45.5}) {
        const LoopPlan plan = Plan(48000, level);
        // Runs 70000 frames past testStart, so the render covers the test stretch as well as what
        // comes before it.
        const size_t frames = static_cast<size_t>(plan.testStart) + 70000;
        const Signal pieces = Rendered(plan, frames);
        Signal whole(frames);
        LoopGenerator(plan).render(0, whole.data(), frames);
        EXPECT_EQ(pieces, whole);
        float peak = 0;
        for (float sample : whole)
            peak = std::max(peak, std::abs(sample));
        // The peak is 10^(level/20): for example, -20 dBFS gives 0.1 and -6 dBFS gives about
        // 0.501.
        EXPECT_NEAR(peak, std::pow(10.0, level / 20), 1e-6) << level;
        for (int64_t frame = 0; frame < plan.pulseStart; ++frame)
            ASSERT_EQ(whole[static_cast<size_t>(frame)], 0.0f) << "the noise floor's silence";
    }
}

// A sample rate and the loop it is measured through. The Loop fields, in brace order, are delay,
// gainDb, inverted and noiseDbfs.
struct PrecisionCase {
    double rate;
    Loop loop;
};

// Read, not dumped as bytes (the padding is never written).
void PrintTo(const PrecisionCase& c, std::ostream* out)
{
    *out << c.loop.delay << " samples at " << c.rate << " Hz, " << c.loop.gainDb << " dB"
         << (c.loop.inverted ? ", inverted" : "") << ", noise " << c.loop.noiseDbfs << " dBFS";
}

class LoopPrecisionTest : public testing::TestWithParam<PrecisionCase> {};

// Every figure the analyzer gives for a clean loop is checked against the loop that made it. These
// are the delay, the pulse, polarity, gain, confidence, the fit, the flags, the noise floor and
// every estimate.
TEST_P(LoopPrecisionTest, RoundTripToAHundredthOfASample)
{
    const PrecisionCase& c = GetParam();
    const LoopResult result = Measured(c.rate, c.loop);
    ASSERT_TRUE(result.roundTripSamples) << "no figure";
    EXPECT_NEAR(*result.roundTripSamples, c.loop.delay, 0.01);
    // The milliseconds derive from the samples: 1000.25 samples at 48000 Hz give 1000.25 × 1000 /
    // 48000 ≈ 20.839 ms.
    EXPECT_DOUBLE_EQ(*result.roundTripMs, *result.roundTripSamples * 1000 / c.rate);
    ASSERT_TRUE(result.pulseDelay);
    EXPECT_NEAR(static_cast<double>(*result.pulseDelay), c.loop.delay, 1.0);
    EXPECT_GE(*result.pulsePeak, 0.6);
    EXPECT_EQ(result.polarityInverted, c.loop.inverted);
    EXPECT_NEAR(*result.gainDb, c.loop.gainDb, 0.05);
    EXPECT_GT(*result.confidence, 0.9);
    EXPECT_LT(*result.fitResidual, 0.05);
    EXPECT_FALSE(result.noLoop);
    EXPECT_FALSE(result.delayBeyondSearch);
    EXPECT_FALSE(result.unstable);
    EXPECT_FALSE(result.poorFit);
    // The message reads dropouts[0] only when the check fails, that is, when the list is not
    // empty.
    EXPECT_TRUE(result.dropouts.empty()) << "a false alarm at " << result.dropouts[0].frame;
    // The test's sinc reaches 32 samples ahead: a shorter loop would hear
    // the pulse before it was sent.
    if (c.loop.noiseDbfs < -200) {
        // A loop quieter than -200 dBFS, such as the -999 case, reports a floor of exactly -200.
        EXPECT_EQ(*result.noiseFloorDbfs, -200);
    } else if (c.loop.delay >= 32) {
        EXPECT_NEAR(*result.noiseFloorDbfs, c.loop.noiseDbfs, 1.0);
    }
    if (c.loop.delay <= 5000) {
        // Loops of up to 5000 samples must have their round trip found within the first second.
        EXPECT_LT(*result.roundTripFoundAt, 1.0);
    }
    EXPECT_EQ(result.stage, LoopStage::Tracking);
    ASSERT_FALSE(result.estimates.empty());
    // Every tracked estimate is held to the delay, not only the last one.
    for (const LoopEstimate& estimate : result.estimates)
        EXPECT_NEAR(estimate.samples, c.loop.delay, 0.01) << "at " << estimate.seconds << " s";
}

// The cases cover zero, whole and fractional delays and delays at the default longest delay of
// 20000. They also cover reduced gain (the second value, in dB), inverted polarity, noise far
// below the -200 floor, and the rates 44100 and 96000.
INSTANTIATE_TEST_SUITE_P(Delays, LoopPrecisionTest,
                         testing::Values(PrecisionCase{48000, {0}}, PrecisionCase{48000, {1}},
                                         PrecisionCase{48000, {0.5}}, PrecisionCase{48000, {17.3}},
                                         PrecisionCase{48000, {255.75, -6}},
                                         PrecisionCase{48000, {1000.25, 0, true}},
                                         PrecisionCase{48000, {4099.9, -6, true}},
                                         PrecisionCase{48000, {2048, 0, false, -999}},
                                         PrecisionCase{48000, {19999.4}}, PrecisionCase{48000, {20000}},
                                         PrecisionCase{44100, {3333.333}}, PrecisionCase{44100, {20000}},
                                         PrecisionCase{96000, {7.125, -6}}, PrecisionCase{96000, {20000}}));

TEST(LoopAnalyzerTest, NothingBackIsNoLoop)
{
    const LoopPlan plan = Plan(48000);
    // 4096 frames past the latency phase for a zero delay, long enough for every stage to run and
    // end.
    const auto frames = static_cast<size_t>(plan.latencyEnd(0) + 4096);
    Signal silence(frames, 0.0f);
    Signal noise = silence;
    AddNoise(noise, -80);
    // 50 dB down, the pulse still found: the first tone is below the floor.
    Signal faint = Through(Sent(plan, frames), {1000, -50});
    AddNoise(faint, -80);
    // Silence, plain noise and the faint loop must all end as noLoop, with no figure, confidence
    // or gain and no dropouts.
    for (const Signal* in : {&silence, &noise, &faint}) {
        const LoopResult result = Analysed(plan, *in);
        EXPECT_TRUE(result.noLoop);
        EXPECT_FALSE(result.delayBeyondSearch);
        EXPECT_FALSE(result.roundTripSamples);
        EXPECT_FALSE(result.confidence);
        EXPECT_FALSE(result.gainDb);
        EXPECT_EQ(result.stage, LoopStage::Ended);
        EXPECT_TRUE(result.dropouts.empty());
    }
}

// The loop's 6000.5-sample delay lies past the plan's 4000-frame search. The result must flag it
// and give no round-trip figure. Its pulse peak stays under 0.2.
TEST(LoopAnalyzerTest, ALongerDelayThanSearchedIsSaidNotGuessed)
{
    const LoopPlan plan = Plan(48000, -20, 4000);
    // The signal is long enough for the real delay, not only for the searched one.
    Signal in = Through(Sent(plan, static_cast<size_t>(plan.latencyEnd(6000))), {6000.5});
    AddNoise(in, -80);
    const LoopResult beyond = Analysed(plan, in);
    EXPECT_TRUE(beyond.delayBeyondSearch);
    EXPECT_FALSE(beyond.noLoop);
    EXPECT_FALSE(beyond.roundTripSamples);
    EXPECT_LT(*beyond.pulsePeak, 0.2);
}

// One expected dropout. The frame is matched to within one frame. Samples are exact and negative
// for added frames. The disturbed flag stands for a positive disturbedSeconds.
struct Found {
    DropoutKind kind;
    int64_t frame;
    int64_t samples;
    bool disturbed = false;
};

// A named run: the edits made to the looped signal, the dropouts expected in order, and the run's
// length. The length defaults to 60000 frames and grows to reach 6000 frames past the last edit.
struct DropoutCase {
    const char* name;
    std::vector<Edit> edits;
    std::vector<Found> expected;
    int64_t frames = 60000;
};

void PrintTo(const DropoutCase& c, std::ostream* out)
{
    *out << c.name;
}

class LoopDropoutTest : public testing::TestWithParam<DropoutCase> {};

// Each case edits the same looped signal, trims it to its length, adds the loop's noise and
// analyses it. The dropouts must match in order and in kind, frame, size and disturbance, and the
// totals must match their counts.
TEST_P(LoopDropoutTest, EachFoundWithItsFrameAndSize)
{
    const DropoutCase& c = GetParam();
    const LoopPlan plan = Plan(48000);
    const Loop loop{1000.25};
    int64_t last = c.frames;
    // For example, "several" ends with an edit at 70000, so the run lasts 76000 frames rather than
    // 60000.
    for (const Edit& edit : c.edits)
        last = std::max(last, edit.frame + 6000);
    // Enough signal that no edit runs the input short; the same loop for all.
    static const Signal through = Through(Sent(plan, 160000), loop);
    // 10000 frames more than the run are edited, so a drop of up to 10000 frames still leaves
    // enough signal. For example, dropped1024 edits 70000 frames, has 68976 left and is cut to
    // 60000.
    Signal in = Edited(Signal(through.begin(), through.begin() + last + 10000), c.edits);
    in.resize(static_cast<size_t>(last));
    AddNoise(in, loop.noiseDbfs);
    const LoopResult result = Analysed(plan, in);

    ASSERT_TRUE(result.roundTripSamples);
    EXPECT_NEAR(*result.roundTripSamples, loop.delay, 0.01) << "the figure is the delay the run began with";
    ASSERT_EQ(result.dropouts.size(), c.expected.size());
    int64_t dropped = 0, added = 0, glitches = 0;
    for (size_t i = 0; i < c.expected.size(); ++i) {
        const LoopDropout& found = result.dropouts[i];
        const Found& expected = c.expected[i];
        EXPECT_EQ(found.kind, expected.kind) << i;
        EXPECT_NEAR(static_cast<double>(found.frame), static_cast<double>(expected.frame), 1.0) << i;
        EXPECT_DOUBLE_EQ(found.seconds, static_cast<double>(found.frame) / 48000) << i;
        EXPECT_EQ(found.samples, expected.samples) << i;
        EXPECT_EQ(found.disturbedSeconds > 0, expected.disturbed) << i;
        // Each comparison adds 0 or 1, counting the dropouts of each kind.
        dropped += found.kind == DropoutKind::Dropped;
        added += found.kind == DropoutKind::Added;
        glitches += found.kind == DropoutKind::Glitch;
    }
    EXPECT_EQ(result.dropped, dropped);
    EXPECT_EQ(result.added, added);
    EXPECT_EQ(result.glitches, glitches);
    EXPECT_FALSE(result.unstable);
}

using K = DropoutKind;
// The latency phase runs to about frame 26700 here; tracking after it.
INSTANTIATE_TEST_SUITE_P(
    Stretches, LoopDropoutTest,
    testing::Values(
        DropoutCase{"clean", {}, {}},
        DropoutCase{"dropped1", {{Edit::Drop, 40000, 1}}, {{K::Dropped, 40000, 1}}},
        DropoutCase{"dropped16", {{Edit::Drop, 40000, 16}}, {{K::Dropped, 40000, 16}}},
        DropoutCase{"dropped1024", {{Edit::Drop, 40000, 1024}}, {{K::Dropped, 40000, 1024}}},
        DropoutCase{"repeated1", {{Edit::Repeat, 40000, 1}}, {{K::Added, 40000, -1}}},
        DropoutCase{"repeated16", {{Edit::Repeat, 40000, 16}}, {{K::Added, 40000, -16}}},
        DropoutCase{"repeated1024", {{Edit::Repeat, 40000, 1024}}, {{K::Added, 40000, -1024}}},
        DropoutCase{"inLatencyPhase",
                    {{Edit::Drop, 15000, 1}, {Edit::Repeat, 20000, 1024}},
                    {{K::Dropped, 15000, 1}, {K::Added, 20000, -1024}}},
        DropoutCase{"several",
                    {{Edit::Drop, 35000, 1}, {Edit::Repeat, 35400, 16}, {Edit::Drop, 45000, 1024},
                     {Edit::Click, 50000, 0}, {Edit::Repeat, 60000, 3000}, {Edit::Drop, 70000, 13}},
                    {{K::Dropped, 35000, 1},
                     {K::Added, 35400, -16},
                     {K::Dropped, 45000, 1024},
                     {K::Glitch, 50000, 0},
                     {K::Added, 60000, -3000},
                     {K::Dropped, 70000, 13}}},
        DropoutCase{"silenceInserted", {{Edit::Zeros, 40000, 300}}, {{K::Added, 40000, -300, true}}},
        DropoutCase{"longClean", {}, {}, 144000}),
    [](const testing::TestParamInfo<DropoutCase>& info) { return std::string(info.param.name); });

// The same input analysed in pieces of different sizes must give identical results: the same
// figure, the same number of estimates, and the same dropouts at the same frames with the same
// sizes.
TEST(LoopAnalyzerTest, PieceSizesChangeNothing)
{
    const LoopPlan plan = Plan(48000);
    // A 2500.75-sample loop at -3 dB, with 7 frames dropped at 33000 and 256 repeated at 40000.
    Signal in = Through(Sent(plan, 52000), {2500.75, -3});
    in = Edited(std::move(in), {{Edit::Drop, 33000, 7}, {Edit::Repeat, 40000, 256}});
    in.resize(50000);
    AddNoise(in, -80);
    const LoopResult reference = Analysed(plan, in, {32});
    ASSERT_TRUE(reference.roundTripSamples);
    ASSERT_EQ(reference.dropouts.size(), 2u);
    for (const std::vector<size_t>& pieces : std::vector<std::vector<size_t>>{{1000}, {1, 4096, 17}}) {
        const LoopResult result = Analysed(plan, in, pieces);
        // The optionals are compared exactly, with no tolerance, so the piece size may not change
        // a single bit.
        EXPECT_EQ(result.roundTripSamples, reference.roundTripSamples) << pieces[0];
        EXPECT_EQ(result.estimates.size(), reference.estimates.size()) << pieces[0];
        ASSERT_EQ(result.dropouts.size(), reference.dropouts.size()) << pieces[0];
        for (size_t i = 0; i < result.dropouts.size(); ++i) {
            EXPECT_EQ(result.dropouts[i].frame, reference.dropouts[i].frame);
            EXPECT_EQ(result.dropouts[i].samples, reference.dropouts[i].samples);
        }
    }
}

// Frames the analyzer is not given, or is given twice, are counted as the host's, not reported as
// the driver's dropouts.
TEST(LoopAnalyzerTest, FramesTheHostNeverHandedOverAreNotTheDrivers)
{
    const LoopPlan plan = Plan(48000);
    Signal in = Through(Sent(plan, 50000), {700.5});
    AddNoise(in, -80);
    // A worker that fell behind and lost 512 frames, then one that hands a
    // piece over twice.
    LoopAnalyzer analyzer(plan);
    // Frames 40000 to 40511 are never fed. The third piece repeats 44000 to 44511, and the fourth
    // starts again inside the third. Each frame is counted once: 40000 + 4000 + 5488 = 49488
    // frames analysed.
    analyzer.feed(0, in.data(), 40000);
    analyzer.feed(40512, in.data() + 40512, 4000);
    analyzer.feed(44000, in.data() + 44000, 1000);
    analyzer.feed(44512, in.data() + 44512, 50000 - 44512);
    const LoopResult result = analyzer.result();
    EXPECT_EQ(result.framesNotSeen, 512);
    EXPECT_EQ(result.framesAnalysed, 50000 - 512);
    EXPECT_TRUE(result.dropouts.empty());
    ASSERT_TRUE(result.roundTripSamples);
    EXPECT_NEAR(*result.roundTripSamples, 700.5, 0.01);
}

// A NaN and an infinity become Glitch dropouts at their exact frames. The last estimate stays
// within 0.01 of the 300-sample delay.
TEST(LoopAnalyzerTest, SamplesThatAreNoNumbersAreGlitchesNotPoison)
{
    const LoopPlan plan = Plan(48000);
    Signal in = Through(Sent(plan, 50000), {300});
    AddNoise(in, -80);
    in[35000] = std::numeric_limits<float>::quiet_NaN();
    in[42000] = std::numeric_limits<float>::infinity();
    const LoopResult result = Analysed(plan, in);
    ASSERT_EQ(result.dropouts.size(), 2u);
    EXPECT_EQ(result.dropouts[0].kind, DropoutKind::Glitch);
    EXPECT_EQ(result.dropouts[0].frame, 35000);
    EXPECT_EQ(result.dropouts[1].frame, 42000);
    EXPECT_NEAR(result.estimates.back().samples, 300, 0.01);
}

// A 5-frame drop only 100 frames before the end is reported as Unresolved, with a size of 0, and
// enters none of the totals.
TEST(LoopAnalyzerTest, ASlipTheRunEndsInIsUnresolved)
{
    const LoopPlan plan = Plan(48000);
    Signal in = Through(Sent(plan, 50000), {300});
    in = Edited(std::move(in), {{Edit::Drop, 49800, 5}});
    in.resize(49900);
    AddNoise(in, -80);
    const LoopResult result = Analysed(plan, in);
    ASSERT_EQ(result.dropouts.size(), 1u);
    EXPECT_EQ(result.dropouts[0].kind, DropoutKind::Unresolved);
    EXPECT_EQ(result.dropouts[0].samples, 0);
    EXPECT_EQ(result.dropped + result.added + result.glitches, 0);
}

// The delay moves from 1000.25 to 1000.6 samples, first at frame 15000 and then at 40000. Either
// move must mark the loop unstable, report no dropped or added frames, and leave the last estimate
// on the new delay.
TEST(LoopAnalyzerTest, ADelayThatMovesByAFractionIsUnstableNotASlip)
{
    const LoopPlan plan = Plan(48000);
    const Signal sent = Sent(plan, 60000);
    const Signal before = Through(sent, {1000.25});
    const Signal after = Through(sent, {1000.6});
    // In the multi-tone, then in the tracking phase.
    for (int64_t moved : {15000, 40000}) {
        // The input is spliced: frames before the move come through the old loop and frames after
        // it through the new one.
        Signal in(before.begin(), before.begin() + moved);
        in.insert(in.end(), after.begin() + moved, after.end());
        AddNoise(in, -80);
        const LoopResult result = Analysed(plan, in);
        EXPECT_TRUE(result.unstable) << moved;
        EXPECT_EQ(result.dropped + result.added, 0) << moved;
        ASSERT_TRUE(result.roundTripSamples);
        EXPECT_NEAR(result.estimates.back().samples, 1000.6, 0.01) << moved;
    }
}

// A loop whose pulse comes back 300 samples later than the multi-tone: the
// estimators disagree (confidence 0), so the figure is no measure of the
// driver's latencies; the loop is unstable, and says why.
TEST(LoopAnalyzerTest, EstimatorsThatDisagreeJudgeNoLatency)
{
    const LoopPlan plan = Plan(48000);
    // The run must reach past the later, 849-sample echo.
    const auto frames = static_cast<size_t>(plan.latencyEnd(849) + 2000);
    const Signal sent = Sent(plan, frames);
    Signal pulse(frames, 0.0f);
    Signal rest = sent;
    // Splits the sent signal into its pulse stretch, from pulseStart up to toneStart, and
    // everything else.
    for (auto f = static_cast<size_t>(plan.pulseStart); f < static_cast<size_t>(plan.toneStart); ++f) {
        pulse[f] = sent[f];
        rest[f] = 0;
    }
    // The pulse comes back 300 samples after the rest, and the two echoes are summed into one
    // input.
    const Signal late = Delayed(pulse, 849);
    Signal in = Delayed(rest, 549);
    for (size_t f = 0; f < frames; ++f)
        in[f] += late[f];
    AddNoise(in, -80);
    const LoopResult result = Analysed(plan, in);
    ASSERT_TRUE(result.roundTripSamples && result.confidence && result.pulseDelay);
    EXPECT_NEAR(*result.roundTripSamples, 549, 1);
    EXPECT_EQ(*result.pulseDelay, 849);
    EXPECT_EQ(*result.confidence, 0);

    // Reported 300: 249 samples off by the multi-tone, 549 by the pulse.
    const LoopFigures figures = FiguresOf(result, 0, 0, -20, 48000, ReportedLatencies{200, 100});
    std::vector<std::string> codes;
    // Collects the finding codes. Although the 300 reported samples are 249 off the multi-tone
    // figure, the only finding is loop-unstable, and figures.misreported stays false.
    for (const Finding& finding : LoopFindings(figures))
        codes.push_back(finding.code);
    EXPECT_EQ(codes, std::vector<std::string>{"loop-unstable"});
    EXPECT_FALSE(figures.misreported);
    const std::vector<Finding> findings = LoopFindings(figures);
    ASSERT_FALSE(findings.empty());
    EXPECT_NE(findings[0].message.find("pulse puts the round trip at 849 samples, the multi-tone at 549"),
              std::string::npos)
        << findings[0].message;
    // The text must say the latency was not judged.
    EXPECT_NE(LoopText(figures).find("not judged"), std::string::npos) << LoopText(figures);
}

// The tolerance is 32 samples or one millisecond, whichever is larger: 48 at 48000 Hz, 44.1 at
// 44100 Hz, 32 at 8000 Hz and 192 at 192000 Hz. A difference equal to the tolerance is not
// misreported. So 1048 at 48000 Hz (48 off) passes, 1048.5 fails, and 951 (49 off) fails.
TEST(LatencyJudgementTest, MisreportedBeyond32SamplesOrAMillisecond)
{
    const struct {
        double rate;
        double measured;
        bool misreported;
        double tolerance;
    } cases[] = {
        {48000, 1000, false, 48}, {48000, 1048, false, 48}, {48000, 1048.5, true, 48},
        {48000, 951, true, 48},   {44100, 1044, false, 44.1}, {44100, 955.8, true, 44.1},
        {8000, 1032, false, 32},  {8000, 967.9, true, 32},  {192000, 1191, false, 192},
        {192000, 1193, true, 192},
    };
    for (const auto& c : cases) {
        // The two reported latencies, 400 and 600, add up to the 1000 samples the measurement is
        // judged against.
        const LatencyJudgement judgement = JudgeLatency(c.measured, 400, 600, c.rate);
        EXPECT_EQ(judgement.misreported, c.misreported) << c.rate << " " << c.measured;
        EXPECT_EQ(judgement.reportedSamples, 1000);
        EXPECT_DOUBLE_EQ(judgement.toleranceSamples, c.tolerance);
        EXPECT_DOUBLE_EQ(judgement.differenceSamples, c.measured - 1000);
        // For example, 1048.5 at 48000 Hz is 48.5 × 1000 / 48000 ≈ 1.010 ms.
        EXPECT_DOUBLE_EQ(judgement.differenceMs, (c.measured - 1000) * 1000 / c.rate);
    }
}

} // namespace
