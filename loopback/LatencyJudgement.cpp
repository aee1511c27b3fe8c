/*
 * Compares a measured round trip with the driver's reported input plus output latency, and flags a
 * misreport beyond the tolerance.
 */
#include "loopback/LatencyJudgement.h"

#include <algorithm>
#include <cmath>

LatencyJudgement JudgeLatency(double measuredSamples, int32_t inputLatency, int32_t outputLatency,
                              double sampleRate)
{
    LatencyJudgement judgement{};
    judgement.reportedSamples = static_cast<double>(inputLatency) + outputLatency;
    judgement.differenceSamples = measuredSamples - judgement.reportedSamples;
    judgement.differenceMs = judgement.differenceSamples * 1000 / sampleRate;
    // At 48 kHz this is max(32, 48) = 48 samples; below 32 kHz the 32-sample floor holds.
    judgement.toleranceSamples = std::max(32.0, sampleRate / 1000);
    judgement.misreported = std::abs(judgement.differenceSamples) > judgement.toleranceSamples;
    return judgement;
}
