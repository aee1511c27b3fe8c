// The test driver's streaming engine, as far as it is free of threads and
// clocks: what each fault profile delivers, and the buffers createBuffers
// hands out. The streaming checks of a host are tested against these
// profiles, so each must break exactly the one thing it names.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "testdrivers/ChannelBuffers.h"
#include "testdrivers/StreamPlan.h"

namespace {

constexpr int32_t Size = 256;
constexpr int64_t Slots = 2000;

// What a host can see of a plan, one bit each.
enum Aspect : unsigned {
    Cadence = 1,     // when the callbacks come
    Clock = 2,       // the system times they report
    Delivery = 4,    // whether they come
    Position = 8,
    Index = 16,
    Flags = 32,
    WordOrder = 64,  // how the position's words cross
};

constexpr double Rate = 48000;

unsigned differencesFromHonest(const StreamPlan& plan)
{
    const StreamPlan honest(StreamFault::None, Size);
    unsigned seen = 0;
    const auto note = [&seen](bool differs, Aspect aspect) {
        seen |= differs ? unsigned{aspect} : 0u;
    };
    for (int64_t n = 0; n < Slots; ++n) {
        const Slot got = plan.at(n);
        const Slot want = honest.at(n);
        note(got.due != want.due, Cadence);
        note(got.stamp != want.stamp, Clock);
        note(got.delivered != want.delivered, Delivery);
        note(got.position != want.position, Position);
        note(got.index != want.index, Index);
    }
    note(plan.timeFlags() != honest.timeFlags(), Flags);
    note(plan.swapsPositionWords() != honest.swapsPositionWords(), WordOrder);
    return seen;
}

struct FaultCase {
    const char* name;
    StreamFault fault;
    unsigned breaks;  // what the buffers show of it; 0: it shows elsewhere
};

const FaultCase FaultCases[] = {
    {"None", StreamFault::None, 0},
    {"ShortLatencies", StreamFault::ShortLatencies, 0},
    {"Jitter", StreamFault::Jitter, Cadence},
    {"SkipsBuffers", StreamFault::SkipsBuffers, Delivery},
    {"FastClock", StreamFault::FastClock, Cadence | Clock},  // comes as fast as it says
    {"PositionStuck", StreamFault::PositionStuck, Position},
    {"PositionSwapped", StreamFault::PositionSwapped, WordOrder},
    {"UnaskedTimeInfo", StreamFault::UnaskedTimeInfo, 0},
    {"CallbackInStart", StreamFault::CallbackInStart, 0},
    {"CallbackAfterStop", StreamFault::CallbackAfterStop, 0},
    {"ResetRequest", StreamFault::ResetRequest, 0},
    {"NoCallbacks", StreamFault::NoCallbacks, 0},
    {"HangsInStop", StreamFault::HangsInStop, 0},
    {"CrashesInThread", StreamFault::CrashesInThread, 0},
    {"RatesRefusedRunning", StreamFault::RatesRefusedRunning, 0},
    {"TimeFlagsZero", StreamFault::TimeFlagsZero, Flags},
    {"IndexStuck", StreamFault::IndexStuck, Index},
    {"PositionJumps", StreamFault::PositionJumps, Position},
    {"RateNotRestored", StreamFault::RateNotRestored, 0},
    {"SkipsOnce", StreamFault::SkipsOnce, Delivery},
};

class FaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, BreaksOnlyWhatItNames)
{
    EXPECT_EQ(differencesFromHonest(StreamPlan(GetParam().fault, Size)), GetParam().breaks);
}

INSTANTIATE_TEST_SUITE_P(Profiles, FaultTest, testing::ValuesIn(FaultCases),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                             return info.param.name;
                         });

TEST(StreamPlanTest, HonestBuffersComeEveryPeriodFromPositionZero)
{
    const StreamPlan plan(StreamFault::None, Size);
    for (int64_t n : {0, 1, 2, 1999}) {
        const Slot slot = plan.at(n);
        EXPECT_EQ(slot.due, static_cast<double>(n + 1)) << n;
        EXPECT_TRUE(slot.delivered) << n;
        EXPECT_EQ(slot.position, n * Size) << n;
        EXPECT_EQ(slot.index, n % 2) << n;
    }
    EXPECT_EQ(plan.timeFlags(), 0x7u);
}

// An irregular or fast clock must still deliver every buffer in order, and
// only the fast one may change the rate a host fits over the run.
TEST(StreamPlanTest, IrregularAndFastClocksLoseNoBufferAndOnlyTheFastOneDrifts)
{
    for (auto [fault, periodsPerSlot] :
         {std::pair{StreamFault::Jitter, 1.0}, {StreamFault::FastClock, 0.995}}) {
        const StreamPlan plan(fault, Size);
        double shortest = 2;
        for (int64_t n = 1; n < Slots; ++n) {
            EXPECT_TRUE(plan.at(n).delivered);
            shortest = std::min(shortest, plan.at(n).due - plan.at(n - 1).due);
        }
        EXPECT_GT(shortest, 0.1);
        const Slot first = plan.at(0);
        const Slot last = plan.at(Slots - 1);
        EXPECT_NEAR((last.due - first.due) / (Slots - 1), periodsPerSlot, 1e-3);
        EXPECT_NEAR((last.stamp - first.stamp) / (Slots - 1), periodsPerSlot, 1e-9);
    }
}

TEST(StreamPlanTest, JitterIsLateEveryFourthCallbackAndSpreadElsewhere)
{
    const StreamPlan plan(StreamFault::Jitter, Size);
    double earliest = 1;
    double latest = -1;
    for (int64_t n = 0; n < Slots; ++n) {
        const double off = plan.at(n).due - static_cast<double>(n + 1);
        if (n % 4 == 3) {
            EXPECT_NEAR(off, 0.8, 1e-9) << n;
        } else {
            earliest = std::min(earliest, off);
            latest = std::max(latest, off);
        }
    }
    // Never before the buffer is complete; gaps within 20 % of a period.
    EXPECT_GE(earliest, 0.0);
    EXPECT_LT(earliest, 0.05);
    EXPECT_GT(latest, 0.15);
    EXPECT_LE(latest, 0.2);
}

// The habits of healthy hardware: what a host sees change, and by how much
// a callback may come after the time its buffer was complete.
struct HabitCase {
    const char* name;
    Habit habit;
    unsigned breaks;
    double behindAtMost;  // periods between a buffer's stamp and its callback
    double behindSeen;    // ... and reached within a tenth of a period
};

const HabitCase HabitCases[] = {
    {"None", Habit::None, 0, 0, 0},
    {"LateLock", Habit::LateLock, Cadence | Clock, 0, 0},
    {"BurstsOfTwo", Habit::BurstsOfTwo, Cadence, 1, 1},
    {"BurstsOfFour", Habit::BurstsOfFour, Cadence, 3, 3},
    {"FirstInStart", Habit::FirstInStart, 0, 0, 0},  // where, not when: the delivery thread's
    {"AdatChannels", Habit::AdatChannels, 0, 0, 0},  // ProfileAtRate's
    {"Resync", Habit::Resync, 0, 0, 0},              // messages: the delivery thread's
    {"WideJitter", Habit::WideJitter, Cadence, 2, 2},
    {"UsbJitter", Habit::UsbJitter, Cadence, 0.002 * Rate / Size, 0.002 * Rate / Size},
    {"RunningCounter", Habit::RunningCounter, Position, 0, 0},
};

class HabitTest : public testing::TestWithParam<HabitCase> {};

TEST_P(HabitTest, ChangesOnlyWhatItNames)
{
    EXPECT_EQ(differencesFromHonest(StreamPlan(StreamFault::None, Size, GetParam().habit, Rate)),
              GetParam().breaks);
}

// Healthy however irregular: every buffer comes, none before it is complete
// nor later than the habit allows, and the stamps and positions are those of
// an exact clock from the first buffer on.
TEST_P(HabitTest, LosesNoBufferAndKeepsAnExactClock)
{
    const HabitCase& c = GetParam();
    const StreamPlan plan(StreamFault::None, Size, c.habit, Rate);
    const Slot first = plan.at(0);
    double behind = 0;
    for (int64_t n = 0; n < Slots; ++n) {
        const Slot slot = plan.at(n);
        ASSERT_TRUE(slot.delivered) << n;
        ASSERT_EQ(slot.stamp - first.stamp, static_cast<double>(n)) << n;
        ASSERT_EQ(slot.position - first.position, n * Size) << n;
        ASSERT_EQ(slot.index, n % 2) << n;
        ASSERT_GE(slot.due, slot.stamp) << n;
        behind = std::max(behind, slot.due - slot.stamp);
    }
    EXPECT_LE(behind, c.behindAtMost + 1e-9);
    EXPECT_GE(behind, c.behindSeen - 0.1);
}

INSTANTIATE_TEST_SUITE_P(Profiles, HabitTest, testing::ValuesIn(HabitCases),
                         [](const testing::TestParamInfo<HabitCase>& info) {
                             return info.param.name;
                         });

TEST(StreamPlanTest, LateLockStartsTheWholePlan180msLater)
{
    const StreamPlan plan(StreamFault::None, Size, Habit::LateLock, Rate);
    const double lock = 0.180 * Rate / Size;
    EXPECT_DOUBLE_EQ(plan.at(0).due, 1 + lock);
    EXPECT_DOUBLE_EQ(plan.at(0).stamp, 1 + lock);
    EXPECT_EQ(plan.at(0).position, 0);
    for (int64_t n = 1; n < Slots; ++n)
        ASSERT_DOUBLE_EQ(plan.at(n).due - plan.at(n - 1).due, 1.0) << n;
}

TEST(StreamPlanTest, BurstsComeWhenTheirLastBufferIsComplete)
{
    for (auto [habit, burst] : {std::pair{Habit::BurstsOfTwo, 2}, {Habit::BurstsOfFour, 4}}) {
        const StreamPlan plan(StreamFault::None, Size, habit, Rate);
        for (int64_t n = 0; n < Slots; ++n) {
            const int64_t last = (n / burst + 1) * burst - 1;
            ASSERT_EQ(plan.at(n).due, plan.at(last).stamp) << burst << " " << n;
        }
    }
}

// The counter does not restart at start: it is a second short of 2^32
// there, rounded up to whole buffers, so that its high word turns from 0 to
// 1 on the first frame of buffer 188, whose low word is then 0.
TEST(StreamPlanTest, RunningCounterCrosses2To32OnABuffersFirstFrame)
{
    const int64_t wrap = int64_t{1} << 32;
    const int64_t crossing = 188;  // ceil(48000 / 256)
    for (StreamFault fault : {StreamFault::None, StreamFault::PositionSwapped}) {
        const StreamPlan plan(fault, Size, Habit::RunningCounter, Rate);
        EXPECT_EQ(plan.at(0).position, wrap - crossing * Size);
        EXPECT_EQ(plan.at(crossing).position, wrap);
        const Words64 before = ToWords(static_cast<uint64_t>(plan.at(crossing - 1).position));
        const Words64 after = ToWords(static_cast<uint64_t>(plan.at(crossing).position));
        EXPECT_EQ(before.hi, 0u);
        EXPECT_EQ(before.lo, 0u - static_cast<uint32_t>(Size));
        EXPECT_EQ(after.hi, 1u);
        EXPECT_EQ(after.lo, 0u);
        // Swapped, as the broken counter sends them, the words are the
        // plain counter's exchanged.
        EXPECT_EQ(plan.swapsPositionWords(), fault == StreamFault::PositionSwapped);
    }
}

// One buffer a second in is skipped, however late the clock locked: the
// position then steps two buffers in one callback.
TEST(StreamPlanTest, SkipsOnceOneSecondIntoThePlan)
{
    for (Habit habit : {Habit::None, Habit::LateLock}) {
        const StreamPlan plan(StreamFault::SkipsOnce, Size, habit, Rate);
        std::vector<int64_t> skipped;
        for (int64_t n = 0; n < Slots; ++n)
            if (!plan.at(n).delivered)
                skipped.push_back(n);
        ASSERT_EQ(skipped, std::vector<int64_t>{188});  // ceil(1 s x 48000 / 256)
        EXPECT_EQ(plan.at(189).position - plan.at(187).position, 2 * Size);
        EXPECT_GE(plan.at(188).due - plan.at(0).due, 1.0 * Rate / Size);
    }
}

// ADAT: 8 analog and 8 ADAT channels each way at single speed, ADAT at half
// its channels at double speed and a quarter at quad; the sizes follow the
// rate, and every rate's preferred size is one it takes.
TEST(ProfileAtRateTest, AdatChannelsAndSizesFollowTheRate)
{
    const Profile* adat = FindProfile(0x84);
    ASSERT_NE(adat, nullptr);
    ASSERT_EQ(adat->habit, Habit::AdatChannels);
    struct Case {
        double rate;
        int32_t channels;
        int32_t minSize, maxSize, preferred, granularity, latency;
    };
    for (const Case& c : {Case{44100, 16, 64, 2048, 256, 32, 256}, {48000, 16, 64, 2048, 256, 32, 256},
                          {88200, 12, 128, 4096, 512, 64, 512}, {96000, 12, 128, 4096, 512, 64, 512},
                          {192000, 10, 256, 8192, 1024, 128, 1024}}) {
        const Profile got = ProfileAtRate(*adat, c.rate);
        EXPECT_EQ(got.inputs, c.channels) << c.rate;
        EXPECT_EQ(got.outputs, c.channels) << c.rate;
        EXPECT_EQ(got.minSize, c.minSize) << c.rate;
        EXPECT_EQ(got.maxSize, c.maxSize) << c.rate;
        EXPECT_EQ(got.preferredSize, c.preferred) << c.rate;
        EXPECT_EQ(got.granularity, c.granularity) << c.rate;
        EXPECT_EQ(got.inputLatency, c.latency) << c.rate;
        EXPECT_EQ(got.outputLatency, c.latency) << c.rate;
        EXPECT_TRUE(OffersBufferSize(got, c.preferred)) << c.rate;
    }
    // Any other profile answers the same at every rate.
    const Profile plain{};
    const Profile plainAt96 = ProfileAtRate(plain, 96000);
    EXPECT_EQ(plainAt96.inputs, plain.inputs);
    EXPECT_EQ(plainAt96.preferredSize, plain.preferredSize);
}

TEST(StreamPlanTest, LatenciesAfterCreateBuffers)
{
    struct Case {
        StreamFault fault;
        bool outputReady;
        DriverLatencies expected;
    };
    for (const Case& c : {Case{StreamFault::None, true, {Size, Size}},
                          Case{StreamFault::None, false, {Size, 2 * Size}},
                          Case{StreamFault::ShortLatencies, true, {32, 64}}}) {
        const DriverLatencies got = EngineLatencies(c.fault, Size, c.outputReady);
        EXPECT_EQ(got.input, c.expected.input);
        EXPECT_EQ(got.output, c.expected.output);
    }
}

TEST(ChannelBuffersTest, SizesOnTheGranularityOnly)
{
    const Profile plain{};
    const Profile powerOfTwo{.granularity = -1};
    struct Case {
        const Profile& profile;
        int32_t size;
        bool offered;
    };
    for (const Case& c : {Case{plain, 64, true}, {plain, 256, true}, {plain, 2048, true},
                          {plain, 96, true}, {plain, 100, false}, {plain, 32, false},
                          {plain, 4096, false}, {powerOfTwo, 512, true}, {powerOfTwo, 96, false}})
        EXPECT_EQ(OffersBufferSize(c.profile, c.size), c.offered) << c.size;
}

TEST(ChannelBuffersTest, EveryHalfIsItsOwnZeroedMemory)
{
    const Profile profile{.inputs = 2, .outputs = 2};
    BufferInfo infos[4] = {{1, 0, {}}, {1, 1, {}}, {0, 0, {}}, {0, 1, {}}};
    ChannelBuffers buffers;
    ASSERT_EQ(buffers.create(profile, infos, 4, Size), ASE_OK);
    const size_t bytes = Size * 4;  // Int32LSB
    std::vector<const std::byte*> halves;
    for (const BufferInfo& info : infos)
        for (void* half : info.buffers) {
            ASSERT_NE(half, nullptr);
            const auto* begin = static_cast<const std::byte*>(half);
            for (const std::byte* other : halves)
                EXPECT_TRUE(begin + bytes <= other || other + bytes <= begin);
            for (size_t k = 0; k < bytes; ++k)
                ASSERT_EQ(begin[k], std::byte{0});
            halves.push_back(begin);
        }
    // Written end to end without touching a neighbour: ASan would see it.
    for (const std::byte* half : halves)
        std::memset(const_cast<std::byte*>(half), 0x7f, bytes);
}

TEST(ChannelBuffersTest, RefusalsLeaveTheRecordsAlone)
{
    const Profile plain{};
    const Profile refusesChannels{.channelsResult = ASE_NotPresent};
    struct Case {
        const Profile& profile;
        BufferInfo info;
        int32_t size;
        ASIOError expected;
    };
    for (const Case& c : {Case{plain, {1, 2, {}}, Size, ASE_InvalidParameter},
                          {plain, {0, -1, {}}, Size, ASE_InvalidParameter},
                          {plain, {1, 0, {}}, 100, ASE_InvalidParameter},
                          {refusesChannels, {1, 0, {}}, Size, ASE_NotPresent}}) {
        BufferInfo infos[2] = {{1, 0, {}}, c.info};
        ChannelBuffers buffers;
        EXPECT_EQ(buffers.create(c.profile, infos, 2, c.size), c.expected);
        EXPECT_TRUE(buffers.empty());
        for (const BufferInfo& info : infos)
            EXPECT_EQ(info.buffers[0], nullptr);
    }
}

}  // namespace
