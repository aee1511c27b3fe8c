// The test driver's loop profiles, played by a host that numbers frames as
// kestrova-cli does: buffer switch n writes output frames [nB, (n + 1) B)
// and reads input frames [nB, (n + 1) B). What each profile returns must be
// exactly what its design says, and the loop analysis must report of it
// what docs/stream.md promises: the host's stream --loopback is tested
// against these profiles under Wine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "loopback/LatencyJudgement.h"
#include "loopback/LoopPlan.h"
#include "loopback/SampleFormat.h"
#include "testdrivers/ChannelBuffers.h"
#include "testdrivers/HalfSampleDelay.h"
#include "testdrivers/LoopDesign.h"
#include "testdrivers/LoopPath.h"
#include "testdrivers/SampleTypes.h"
#include "tests/unit/SyntheticLoop.h"

namespace {

constexpr int32_t Size = 256;
constexpr double Rate = 48000;

const Profile& ProfileNumber(uint8_t number)
{
    const Profile* profile = FindProfile(number);
    EXPECT_NE(profile, nullptr) << int{number};
    static const Profile none{};
    return profile ? *profile : none;
}

// Buffers for the first `pairs` inputs and outputs.
std::vector<BufferInfo> Pairs(int32_t pairs)
{
    std::vector<BufferInfo> infos;
    for (int32_t isInput : {1, 0})
        for (int32_t channel = 0; channel < pairs; ++channel)
            infos.push_back({isInput, channel, {}});
    return infos;
}

// A host's side of the loop: buffers for the channels of `infos`, played
// switch by switch around the loop's own calls.
class LoopHost {
public:
    LoopHost(const Profile& profile, int32_t pairs, int32_t size = Size)
        : LoopHost(profile, Pairs(pairs), size)
    {
    }

    LoopHost(const Profile& profile, std::vector<BufferInfo> infos, int32_t size = Size)
        : profile_(profile), size_(size), infos_(std::move(infos))
    {
        EXPECT_EQ(buffers_.create(profile, infos_.data(), static_cast<int32_t>(infos_.size()), size),
                  ASE_OK);
        EXPECT_TRUE(loop_.prepare(profile, EngineLatencies(StreamFault::None, size, true), infos_.data(),
                                  static_cast<int32_t>(infos_.size()), size));
        loop_.start(Rate);
    }

    // Plays sent[k] on output k, as many frames as the longest, and returns
    // what each input heard over the same frames.
    std::vector<Signal> play(const std::vector<Signal>& sent)
    {
        size_t frames = 0;
        for (const Signal& signal : sent)
            frames = std::max(frames, signal.size());
        const auto size = static_cast<size_t>(size_);
        const size_t switches = (frames + size - 1) / size;
        std::vector<Signal> heard(sent.size(), Signal(switches * size));
        Signal piece(size);
        for (size_t n = 0; n < switches; ++n) {
            const auto index = static_cast<int32_t>(n % 2);
            loop_.beforeSwitch(index);
            for (const BufferInfo& info : infos_) {
                const auto k = static_cast<size_t>(info.channelNum);
                if (k >= sent.size())
                    continue;
                const SampleFormat format = formatOf(info.channelNum);
                if (info.isInput) {
                    ReadSamples(format, info.buffers[index], heard[k].data() + n * size, size);
                } else {
                    for (size_t i = 0; i < size; ++i)
                        piece[i] = n * size + i < sent[k].size() ? sent[k][n * size + i] : 0.0f;
                    WriteSamples(format, info.buffers[index], piece.data(), size);
                }
            }
            loop_.afterSwitch(index);
        }
        for (Signal& signal : heard)
            signal.resize(frames);
        return heard;
    }

    const LoopDesign& design() const { return loop_.design(); }

private:
    SampleFormat formatOf(int32_t channel) const
    {
        return FormatOf(ChannelSampleType(profile_, channel)).value_or(SampleFormat::Int32LSB);
    }

    const Profile& profile_;
    int32_t size_;
    std::vector<BufferInfo> infos_;
    ChannelBuffers buffers_;
    LoopPath loop_;
};

// Values every PCM type holds exactly (steps of 2^-15), different from one
// frame to the next.
Signal Pattern(size_t frames, int64_t offset = 0)
{
    Signal signal(frames);
    for (size_t t = 0; t < frames; ++t)
        signal[t] = static_cast<float>((static_cast<int64_t>(t) + offset) * 7919 % 2001 - 1000) / 32768.0f;
    return signal;
}

// The profiles as documented: the true round trip and what is reported, at
// 48 kHz with buffers of 256.
struct ProfileCase {
    const char* name;
    uint8_t number;
    LoopStyle style;
    double roundTrip;
    DriverLatencies reported;
};

const ProfileCase ProfileCases[] = {
    {"Honest", 0x53, LoopStyle::Honest, 549, {293, 256}},
    {"Misreported", 0x54, LoopStyle::Misreported, 849, {293, 256}},
    {"HalfSample", 0x55, LoopStyle::HalfSample, 549.5, {293, 256}},
    {"Inverted", 0x56, LoopStyle::Inverted, 549, {293, 256}},
    {"Quieter", 0x57, LoopStyle::Quieter, 549, {293, 256}},
    {"Unwired", 0x58, LoopStyle::Unwired, 549, {293, 256}},
    {"DropsBuffer", 0x59, LoopStyle::DropsBuffer, 549, {293, 256}},
    {"Clicks", 0x5A, LoopStyle::Clicks, 549, {293, 256}},
    {"EveryType", 0x5B, LoopStyle::Honest, 549, {293, 256}},
};

void PrintTo(const ProfileCase& c, std::ostream* out)
{
    *out << c.name;
}

class LoopProfileTest : public testing::TestWithParam<ProfileCase> {};

TEST_P(LoopProfileTest, RoundTripAndReportAsDocumented)
{
    const ProfileCase& c = GetParam();
    const Profile& profile = ProfileNumber(c.number);
    EXPECT_EQ(profile.loop, c.style);
    EXPECT_LT(std::strlen(profile.name), 32u) << profile.name;
    EXPECT_EQ(profile.currentRate, Rate);
    EXPECT_EQ(profile.preferredSize, Size);
    EXPECT_EQ(profile.streamFault, StreamFault::None);
    EXPECT_EQ(profile.outputReadyResult, ASE_OK);
    const LoopDesign design = DesignLoop(profile.loop, EngineLatencies(StreamFault::None, Size, true), Size, Rate);
    EXPECT_EQ(design.roundTrip, c.roundTrip);
    EXPECT_EQ(design.reported.input, c.reported.input);
    EXPECT_EQ(design.reported.output, c.reported.output);
    // Before createBuffers: what it reports once buffers of its preferred size exist.
    EXPECT_EQ(profile.inputLatency, c.reported.input);
    EXPECT_EQ(profile.outputLatency, c.reported.output);
}

INSTANTIATE_TEST_SUITE_P(Profiles, LoopProfileTest, testing::ValuesIn(ProfileCases),
                         [](const testing::TestParamInfo<ProfileCase>& info) { return info.param.name; });

// Any buffer size a host may ask: the history is read no later than the
// host has played (a buffer behind at least, after the dropped buffer too),
// and only the two faulty ones report other than they do.
TEST(LoopDesignTest, EverySizeReadsOnlyWhatWasPlayedAndReportsItsRoundTrip)
{
    const struct {
        LoopStyle style;
        double unreported;
    } styles[] = {{LoopStyle::Honest, 0},    {LoopStyle::Misreported, 300}, {LoopStyle::HalfSample, 0.5},
                  {LoopStyle::Inverted, 0},  {LoopStyle::Quieter, 0},       {LoopStyle::Unwired, 0},
                  {LoopStyle::DropsBuffer, 0}, {LoopStyle::Clicks, 0}};
    for (const auto& s : styles)
        for (int32_t size : {64, 96, 256, 2048})
            for (bool outputReady : {true, false}) {
                const DriverLatencies engine = EngineLatencies(StreamFault::None, size, outputReady);
                const LoopDesign design = DesignLoop(s.style, engine, size, Rate);
                const int32_t lead = design.dropSwitch >= 0 ? size : 0;
                EXPECT_GE(design.historyDelay - lead, size) << size;
                EXPECT_EQ(design.roundTrip - design.reported.input - design.reported.output, s.unreported)
                    << size;
                EXPECT_EQ(design.roundTrip, engine.input + engine.output + ConverterFrames + s.unreported);
            }
}

// Only output k comes back on input k, whatever else the host asks for; an
// input without its output hears silence.
TEST(LoopPathTest, OnlyTheSameChannelComesBack)
{
    constexpr size_t Frames = 3000;
    const Signal sent = Pattern(Frames);
    const Signal silence(Frames, 0.0f);
    const Signal back = Through(sent, {549});
    const struct {
        const char* name;
        std::vector<BufferInfo> infos;
        Signal input0;
        Signal input1;
    } cases[] = {
        {"output 1 alone", {{1, 0, {}}, {1, 1, {}}, {0, 1, {}}}, silence, back},
        {"crossed", {{1, 0, {}}, {0, 1, {}}}, silence, silence},
        {"output 0 twice", {{0, 0, {}}, {1, 0, {}}, {0, 0, {}}, {1, 1, {}}}, back, silence},
    };
    for (const auto& c : cases) {
        LoopHost host(ProfileNumber(0x53), c.infos);
        const std::vector<Signal> heard = host.play({sent, sent});
        EXPECT_EQ(heard[0], c.input0) << c.name;
        EXPECT_EQ(heard[1], c.input1) << c.name;
    }
}

// Integer loops return every frame exactly, the dropped buffer's and the
// clicks' places included; a buffer of 96 wraps the history mid-buffer.
struct ExactCase {
    const char* name;
    uint8_t number;
    int32_t size;
    size_t frames;
};

void PrintTo(const ExactCase& c, std::ostream* out)
{
    *out << c.name;
}

class LoopExactTest : public testing::TestWithParam<ExactCase> {};

TEST_P(LoopExactTest, EveryInputFrameIsTheOutputFrameItsDesignNames)
{
    const ExactCase& c = GetParam();
    LoopHost host(ProfileNumber(c.number), 2, c.size);
    const Signal sent = Pattern(c.frames);
    const std::vector<Signal> heard = host.play({sent, Pattern(c.frames, 5000)});
    const LoopDesign& design = host.design();
    const int64_t dropFrame = design.dropSwitch >= 0 ? design.dropSwitch * c.size : INT64_MAX;
    std::set<int64_t> clicks;
    for (int32_t k = 0; k < design.clicks; ++k)
        clicks.insert(ClickFrame(design, k));

    int64_t differing = 0;
    for (size_t channel = 0; channel < 2; ++channel) {
        const Signal played = channel == 0 ? sent : Pattern(c.frames, 5000);
        for (int64_t frame = 0; frame < static_cast<int64_t>(c.frames); ++frame) {
            const auto delay = static_cast<int64_t>(design.roundTrip) - (frame >= dropFrame ? c.size : 0);
            float want = frame >= delay ? design.gain * played[static_cast<size_t>(frame - delay)] : 0.0f;
            if (clicks.count(frame))
                want = std::min(want + 1.0f, 1.0f);
            const float got = heard[channel][static_cast<size_t>(frame)];
            if (got != want && ++differing <= 5)
                ADD_FAILURE() << "channel " << channel << ", input frame " << frame << ": " << got
                              << ", expected " << want;
        }
    }
    EXPECT_EQ(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, LoopExactTest,
                         testing::Values(ExactCase{"Honest", 0x53, Size, 20000},
                                         ExactCase{"HonestBuffer96", 0x53, 96, 20000},
                                         ExactCase{"HonestBuffer2048", 0x53, 2048, 30000},
                                         ExactCase{"Misreported", 0x54, Size, 20000},
                                         ExactCase{"Inverted", 0x56, Size, 20000},
                                         ExactCase{"DropsBuffer", 0x59, Size, 80000},
                                         ExactCase{"DropsBufferBuffer96", 0x59, 96, 80000},
                                         ExactCase{"Clicks", 0x5A, Size, 192000}),
                         [](const testing::TestParamInfo<ExactCase>& info) { return info.param.name; });

TEST(LoopFaultTest, TheDroppedBufferAndTheClicksWhereDocumented)
{
    const DriverLatencies engine = EngineLatencies(StreamFault::None, Size, true);
    const LoopDesign drops = DesignLoop(LoopStyle::DropsBuffer, engine, Size, Rate);
    EXPECT_EQ(drops.dropSwitch, 282);  // its first frame 72192: 1.504 s
    const LoopDesign clicks = DesignLoop(LoopStyle::Clicks, engine, Size, Rate);
    ASSERT_EQ(clicks.clicks, 50);
    EXPECT_EQ(ClickFrame(clicks, 0), 48000);
    EXPECT_EQ(ClickFrame(clicks, 1), 48000 + 2880);
    EXPECT_EQ(ClickFrame(clicks, 49), 189120);  // 3.94 s
    // At another rate they stay at their times.
    EXPECT_EQ(DesignLoop(LoopStyle::DropsBuffer, engine, Size, 96000).dropSwitch, 563);
    EXPECT_EQ(ClickFrame(DesignLoop(LoopStyle::Clicks, engine, Size, 96000), 49), 378240);
}

// The noise is white at its level, the same however the host cuts the
// frames into buffers, and different on each input; unwired, nothing of
// the output comes back.
TEST(LoopNoiseTest, AtItsLevelAlikeForAnyBufferAndOwnToEachInput)
{
    constexpr size_t Frames = 96000;
    const Signal loud(Frames, 0.5f);
    for (const auto& [number, gainDb, rmsDb] : {std::tuple{0x57, -6.0, -80.0}, {0x58, -1000.0, -100.0}}) {
        LoopHost host(ProfileNumber(static_cast<uint8_t>(number)), 2);
        const float gain = host.design().gain;
        EXPECT_NEAR(gain, std::pow(10.0, gainDb / 20), 1e-7) << number;
        LoopHost other(ProfileNumber(static_cast<uint8_t>(number)), 2, 96);
        const std::vector<Signal> heard = host.play({loud, loud});
        const std::vector<Signal> heardOther = other.play({loud, loud});
        const auto delay = static_cast<size_t>(host.design().roundTrip);
        double energy = 0;
        double mean = 0;
        double cross = 0;
        for (size_t t = delay; t < Frames; ++t) {
            const double noise = heard[0][t] - gain * 0.5;
            energy += noise * noise;
            mean += noise;
            cross += noise * (heard[1][t] - gain * 0.5);
        }
        const double n = static_cast<double>(Frames - delay);
        EXPECT_NEAR(10 * std::log10(energy / n), rmsDb, 0.2) << number;
        EXPECT_NEAR(mean / n, 0, 3 * std::sqrt(energy / n / n)) << number;
        EXPECT_LT(std::abs(cross) / energy, 0.02) << number;
        // Once both loops are through (96 frames' round trip is shorter).
        EXPECT_TRUE(std::equal(heard[0].begin() + static_cast<std::ptrdiff_t>(delay), heard[0].end(),
                               heardOther[0].begin() + static_cast<std::ptrdiff_t>(delay)))
            << number;
    }
}

// Every PCM type out and back: input k holds what output k played, in its
// own type, a round trip later; the last pair is DSD, which no host can
// stream here.
TEST(LoopTypesTest, EveryTypeComesBackAsItWent)
{
    const Profile& profile = ProfileNumber(0x5B);
    ASSERT_EQ(profile.inputs, 19);
    ASSERT_EQ(profile.outputs, 19);
    std::set<int32_t> types;
    for (int32_t channel = 0; channel < 18; ++channel) {
        ASSERT_TRUE(FormatOf(ChannelSampleType(profile, channel))) << channel;
        types.insert(ChannelSampleType(profile, channel));
    }
    EXPECT_EQ(types, (std::set<int32_t>{0, 1, 2, 3, 4, 8, 9, 10, 11, 16, 17, 18, 19, 20, 24, 25, 26, 27}));
    EXPECT_EQ(ChannelSampleType(profile, 18), 32);

    constexpr size_t Frames = 5000;
    std::vector<Signal> sent;
    for (int64_t channel = 0; channel < 18; ++channel)
        sent.push_back(Pattern(Frames, 100 * channel));
    LoopHost host(profile, 18);
    const std::vector<Signal> heard = host.play(sent);
    for (size_t channel = 0; channel < 18; ++channel) {
        const Signal want = Through(sent[channel], {549});
        EXPECT_EQ(heard[channel], want) << "channel " << channel << ", type "
                                        << ChannelSampleType(profile, static_cast<int32_t>(channel));
    }

    BufferInfo dsd[2] = {{1, 18, {}}, {0, 18, {}}};
    ChannelBuffers buffers;
    EXPECT_EQ(buffers.create(profile, dsd, 2, Size), ASE_InvalidParameter);
}

TEST(HalfSampleDelayTest, LinearPhaseOf31AndAHalfAndFlatTo045OfTheRate)
{
    const auto taps = HalfSampleDelayTaps();
    double sum = 0;
    for (int j = 0; j < HalfSampleTaps; ++j) {
        EXPECT_EQ(taps[j], taps[HalfSampleTaps - 1 - j]) << j;
        sum += taps[j];
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_EQ(HalfSampleGroupDelay, 31.5);
    for (double f = 0.005; f <= 0.45; f += 0.005) {  // cycles per sample
        std::complex<double> response = 0;
        for (int j = 0; j < HalfSampleTaps; ++j)
            response += taps[j] * std::polar(1.0, -2 * std::numbers::pi * f * j);
        // Taken back by the group delay, the response is real and positive.
        const std::complex<double> back = response * std::polar(1.0, 2 * std::numbers::pi * f * 31.5);
        EXPECT_NEAR(back.imag(), 0, 1e-12) << f;
        EXPECT_NEAR(20 * std::log10(back.real()), 0, f <= 0.25 ? 0.0001 : 0.003) << f;
    }
}

// The half-sample loop returns a sine its round trip later, reading the
// history across buffers (of 96 frames here: 229.5 later) as one signal.
TEST(HalfSampleDelayTest, TheLoopReturnsASineTwoBuffersAnd37AndAHalfLater)
{
    constexpr size_t Frames = 6000;
    for (double f : {1.0 / 16, 1.0 / 13, 0.2}) {
        Signal sine(Frames);
        for (size_t t = 0; t < Frames; ++t)
            sine[t] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * f * static_cast<double>(t)));
        LoopHost host(ProfileNumber(0x55), 1, 96);
        ASSERT_EQ(host.design().roundTrip, 229.5);
        const Signal heard = host.play({sine})[0];
        double worst = 0;
        for (size_t t = 1000; t < Frames; ++t)
            worst = std::max(worst, std::abs(heard[t] - 0.5 * std::sin(2 * std::numbers::pi * f *
                                                                       (static_cast<double>(t) - 229.5))));
        // The filter's ripple and float samples.
        EXPECT_LT(worst, 1e-5) << f;
    }
}

// What a host's analysis of each loop should report: the figures, the
// misreport, and every dropout with its frame and size.
struct Found {
    DropoutKind kind;
    int64_t frame;
    int64_t samples;
};

struct AnalysisCase {
    const char* name;
    uint8_t number;
    size_t frames;
    std::optional<double> roundTrip;  // nullopt: no loop
    bool inverted = false;
    double gainDb = 0;
    double noiseFloorDbfs = -200;
    bool misreported = false;
    std::vector<Found> dropouts = {};
};

void PrintTo(const AnalysisCase& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<Found> Clicks()
{
    std::vector<Found> clicks;
    for (int64_t k = 0; k < 50; ++k)
        clicks.push_back({DropoutKind::Glitch, 48000 + 2880 * k, 0});
    return clicks;
}

class LoopAnalysisTest : public testing::TestWithParam<AnalysisCase> {};

TEST_P(LoopAnalysisTest, TheHostsAnalysisFindsWhatTheProfileDoes)
{
    const AnalysisCase& c = GetParam();
    std::string why;
    const std::optional<LoopPlan> plan = MakeLoopPlan({Rate, -20, 20000}, &why);
    ASSERT_TRUE(plan) << why;
    LoopHost host(ProfileNumber(c.number), 1);
    const Signal heard = host.play({Rendered(*plan, c.frames, {Size})})[0];
    const LoopResult result = Analysed(*plan, heard, {Size});

    EXPECT_EQ(result.noLoop, !c.roundTrip);
    ASSERT_TRUE(result.noiseFloorDbfs);
    EXPECT_NEAR(*result.noiseFloorDbfs, c.noiseFloorDbfs, c.noiseFloorDbfs == -200 ? 0 : 1);
    if (!c.roundTrip)
        return;
    ASSERT_TRUE(result.roundTripSamples);
    EXPECT_NEAR(*result.roundTripSamples, *c.roundTrip, 0.002);
    EXPECT_EQ(result.polarityInverted, c.inverted);
    ASSERT_TRUE(result.gainDb);
    EXPECT_NEAR(*result.gainDb, c.gainDb, 0.05);
    EXPECT_FALSE(result.poorFit);
    EXPECT_FALSE(result.unstable);
    const LatencyJudgement judged = JudgeLatency(*result.roundTripSamples, host.design().reported.input,
                                                 host.design().reported.output, Rate);
    EXPECT_EQ(judged.misreported, c.misreported) << judged.differenceSamples;

    ASSERT_EQ(result.dropouts.size(), c.dropouts.size());
    for (size_t i = 0; i < c.dropouts.size(); ++i) {
        EXPECT_EQ(result.dropouts[i].kind, c.dropouts[i].kind) << i;
        EXPECT_NEAR(static_cast<double>(result.dropouts[i].frame), static_cast<double>(c.dropouts[i].frame), 1)
            << i;
        EXPECT_EQ(result.dropouts[i].samples, c.dropouts[i].samples) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, LoopAnalysisTest,
    testing::Values(AnalysisCase{"Honest", 0x53, 40000, 549},
                    AnalysisCase{"Misreported", 0x54, 40000, 849, false, 0, -200, true},
                    AnalysisCase{"HalfSample", 0x55, 40000, 549.5},
                    AnalysisCase{"Inverted", 0x56, 40000, 549, true},
                    AnalysisCase{"Quieter", 0x57, 40000, 549, false, -6, -80},
                    AnalysisCase{"Unwired", 0x58, 40000, std::nullopt, false, 0, -100},
                    AnalysisCase{"DropsBuffer", 0x59, 80000, 549, false, 0, -200, false,
                                 {{DropoutKind::Dropped, 72192, 256}}},
                    AnalysisCase{"Clicks", 0x5A, 192000, 549, false, 0, -200, false, Clicks()}),
    [](const testing::TestParamInfo<AnalysisCase>& info) { return std::string(info.param.name); });

}  // namespace
