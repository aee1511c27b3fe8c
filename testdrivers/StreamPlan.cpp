#include "testdrivers/StreamPlan.h"

#include <cmath>

#include "testdrivers/StreamRecords.h"

namespace {

// How often the periodic faults strike: every Nth slot.
constexpr int64_t JitterEvery = 4;
constexpr int64_t SkipEvery = 20;
constexpr int64_t JumpEvery = 20;

constexpr double LateBy = 0.8;       // periods, the jitter profile's late callback
constexpr double JitterSpread = 0.2; // periods of lateness at most, the others: gaps within 20 %
constexpr double FastPeriod = 0.995; // of the nominal period
constexpr double SkipOnceAfter = 1.0; // seconds into the plan

constexpr double LockSeconds = 0.180;    // the late lock's first buffer waits for it
constexpr double WideJitterPeriods = 2.0;
constexpr double UsbJitterSeconds = 0.002;
constexpr double CounterCrossesAfter = 1.0;  // seconds: the running counter passes 2^32
constexpr int32_t AdatChannels = 8;          // each way, at single speed

// Salts for the habits' noise, so that it is not the jitter profile's.
constexpr uint64_t WideSalt = 0x57494445;
constexpr uint64_t UsbSalt = 0x55534231;

// A fixed pseudo-random number in [0, 1) for slot n (splitmix64), so that a
// slot's jitter is the same whenever it is asked.
double noise(int64_t n, uint64_t salt = 0)
{
    uint64_t z = (static_cast<uint64_t>(n) ^ salt << 32) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) / static_cast<double>(1ull << 53);
}

}  // namespace

Slot StreamPlan::at(int64_t n) const
{
    const double switchTime = static_cast<double>(n + 1);
    Slot slot{switchTime, switchTime, true, n * size_, static_cast<int32_t>(n % 2)};
    applyFault(n, slot);
    applyHabit(n, slot);
    return slot;
}

void StreamPlan::applyFault(int64_t n, Slot& slot) const
{
    switch (fault_) {
    case StreamFault::Jitter:
        // The late one, the next on time, the rest anywhere within the spread;
        // never before the time the buffer is stamped with, which keeps the clock's.
        if (n % JitterEvery == JitterEvery - 1)
            slot.due += LateBy;
        else if (n % JitterEvery != 0)
            slot.due += JitterSpread * noise(n);
        break;
    case StreamFault::SkipsBuffers:
        slot.delivered = n % SkipEvery != SkipEvery - 1;
        break;
    case StreamFault::SkipsOnce:
        slot.delivered = n != static_cast<int64_t>(std::ceil(periods(SkipOnceAfter)));
        break;
    case StreamFault::FastClock:
        slot.due *= FastPeriod;
        slot.stamp *= FastPeriod;
        break;
    case StreamFault::PositionStuck:
        slot.position = 0;
        break;
    case StreamFault::PositionJumps:
        slot.position += (n / JumpEvery) * size_;
        break;
    case StreamFault::IndexStuck:
        slot.index = 0;
        break;
    default:
        break;
    }
}

void StreamPlan::applyHabit(int64_t n, Slot& slot) const
{
    switch (habit_) {
    case Habit::LateLock:
        // Nothing runs until the clock has locked: the whole plan moves.
        slot.due += periods(LockSeconds);
        slot.stamp += periods(LockSeconds);
        break;
    case Habit::BurstsOfTwo:
    case Habit::BurstsOfFour: {
        // A burst comes when its last buffer is complete; each is stamped
        // with the time it was complete.
        const int64_t burst = habit_ == Habit::BurstsOfTwo ? 2 : 4;
        slot.due = static_cast<double>((n / burst + 1) * burst);
        break;
    }
    case Habit::WideJitter:
        slot.due += WideJitterPeriods * noise(n, WideSalt);
        break;
    case Habit::UsbJitter:
        slot.due += periods(UsbJitterSeconds) * noise(n, UsbSalt);
        break;
    case Habit::RunningCounter:
        // Short of 2^32 by whole buffers: the crossing falls on a buffer's
        // first frame, whose low word is then 0.
        slot.position += (int64_t{1} << 32) -
                         static_cast<int64_t>(std::ceil(periods(CounterCrossesAfter))) * size_;
        break;
    default:
        break;
    }
}

uint32_t StreamPlan::timeFlags() const
{
    if (fault_ == StreamFault::TimeFlagsZero)
        return 0;
    return SystemTimeValid | SamplePositionValid | SampleRateValid;
}

DriverLatencies EngineLatencies(StreamFault fault, int32_t bufferSize, bool outputReadySupported)
{
    if (fault == StreamFault::ShortLatencies)
        return {bufferSize / 8, bufferSize / 4};
    return {bufferSize, outputReadySupported ? bufferSize : 2 * bufferSize};
}

Profile ProfileAtRate(const Profile& profile, double rate)
{
    if (profile.habit != Habit::AdatChannels)
        return profile;
    // ADAT carries 8 channels at single speed, 4 at double and 2 at quad.
    const int32_t speed = rate > 100000 ? 4 : rate > 50000 ? 2 : 1;
    const int32_t lost = AdatChannels - AdatChannels / speed;
    Profile atRate = profile;
    atRate.inputs -= lost;
    atRate.outputs -= lost;
    atRate.minSize *= speed;
    atRate.maxSize *= speed;
    atRate.preferredSize *= speed;
    if (atRate.granularity > 0)
        atRate.granularity *= speed;
    atRate.inputLatency *= speed;
    atRate.outputLatency *= speed;
    return atRate;
}
