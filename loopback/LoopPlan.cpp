#include "loopback/LoopPlan.h"

#include <algorithm>
#include <cmath>

#include "loopback/LoopSignal.h"

namespace {

int64_t WholeBlocks(double frames)
{
    return (static_cast<int64_t>(std::ceil(frames)) + 15) / 16 * 16;
}

bool Refuse(std::string* why, const char* reason)
{
    if (why)
        *why = reason;
    return false;
}

bool Valid(const LoopSettings& settings, std::string* why)
{
    if (!(settings.sampleRate >= 8000 && settings.sampleRate <= 768000))
        return Refuse(why, "sample rate outside 8000 to 768000 Hz");
    if (!(settings.levelDbfs >= -60 && settings.levelDbfs <= -6))
        return Refuse(why, "level outside -60 to -6 dBFS");
    if (settings.maxDelay < 0 || settings.maxDelay > 60000)
        return Refuse(why, "longest delay outside 0 to 60000 frames");
    return true;
}

} // namespace

int64_t LoopPlan::searchEnd() const
{
    return toneStart + maxDelay + PulseSearchMargin;
}

int64_t LoopPlan::latencyEnd(int64_t delay) const
{
    return std::max(searchEnd(), testStart + delay + 64);
}

std::optional<LoopPlan> MakeLoopPlan(const LoopSettings& settings, std::string* why)
{
    if (!Valid(settings, why))
        return std::nullopt;
    LoopPlan plan{};
    plan.sampleRate = settings.sampleRate;
    plan.levelDbfs = settings.levelDbfs;
    plan.maxDelay = settings.maxDelay;
    // 50 ms of silence for the noise floor; the multi-tone for 0.4 s, long
    // enough for its low-passes to agree with themselves. Every stretch starts
    // on a 16-frame boundary, so the first tone ends on a whole period.
    plan.pulseStart = WholeBlocks(settings.sampleRate * 0.05);
    plan.toneStart = plan.pulseStart + PulseLength;
    plan.testStart = plan.toneStart + WholeBlocks(settings.sampleRate * 0.4);
    plan.peak = std::pow(10.0, settings.levelDbfs / 20);
    plan.toneScale = plan.peak / ToneSumBound;
    return plan;
}

void FillPulse(float* samples)
{
    // xorshift32 from a fixed seed: the same pulse in every build.
    uint32_t state = 0x4b657374;
    for (int i = 0; i < PulseLength; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        samples[i] = (state >> 31) ? 1.0f : -1.0f;
    }
}
