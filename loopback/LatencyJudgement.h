#pragma once
// The measured round trip against the latencies the driver reports.

#include <cstdint>

struct LatencyJudgement {
    double reportedSamples;    // input + output latency
    double differenceSamples;  // measured - reported
    double differenceMs;
    double toleranceSamples;
    bool misreported;          // "latency-misreported"
};

// Real hardware round trips match the reported input + output latency within
// about 20 samples; a millisecond more covers the converters' group delay,
// which at high rates is more samples than that. So a difference is a
// misreport only beyond max(32 samples, 1 ms).
LatencyJudgement JudgeLatency(double measuredSamples, int32_t inputLatency, int32_t outputLatency,
                              double sampleRate);
