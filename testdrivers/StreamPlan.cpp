#include "testdrivers/StreamPlan.h"

#include "testdrivers/StreamRecords.h"

namespace {

// How often the periodic faults strike: every Nth slot.
constexpr int64_t JitterEvery = 4;
constexpr int64_t SkipEvery = 20;
constexpr int64_t JumpEvery = 20;

constexpr double LateBy = 0.8;       // periods, the jitter profile's late callback
constexpr double JitterSpread = 0.2; // periods of lateness at most, the others: gaps within 20 %
constexpr double FastPeriod = 0.995; // of the nominal period

// A fixed pseudo-random number in [0, 1) for slot n (splitmix64), so that a
// slot's jitter is the same whenever it is asked.
double noise(int64_t n)
{
    uint64_t z = static_cast<uint64_t>(n) + 0x9E3779B97F4A7C15ull;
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
    return slot;
}

uint32_t StreamPlan::timeFlags() const
{
    if (fault_ == StreamFault::TimeFlagsZero)
        return 0;
    return SystemTimeValid | SamplePositionValid | SampleRateValid;
}

Latencies EngineLatencies(StreamFault fault, int32_t bufferSize, bool outputReadySupported)
{
    if (fault == StreamFault::ShortLatencies)
        return {bufferSize / 8, bufferSize / 4};
    return {bufferSize, outputReadySupported ? bufferSize : 2 * bufferSize};
}
