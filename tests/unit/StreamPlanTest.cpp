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

TEST(StreamPlanTest, LatenciesAfterCreateBuffers)
{
    struct Case {
        StreamFault fault;
        bool outputReady;
        Latencies expected;
    };
    for (const Case& c : {Case{StreamFault::None, true, {Size, Size}},
                          Case{StreamFault::None, false, {Size, 2 * Size}},
                          Case{StreamFault::ShortLatencies, true, {32, 64}}}) {
        const Latencies got = EngineLatencies(c.fault, Size, c.outputReady);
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
