#pragma once
// One loop's result as a run reports it: what the analysis measured
// (LoopResult), judged against the latencies the driver reports, in the
// figures the findings, the text and the JSON are made of.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "loopback/LoopResult.h"

// The input and output latencies a driver reports, in samples.
struct ReportedLatencies {
    int32_t input = 0;
    int32_t output = 0;
};

struct LoopDropoutFigure {
    double atSeconds = 0;
    int64_t samples = 0;  // dropped positive, added negative, 0 for a click or one not resolved
    std::string kind;     // "dropped", "added", "click", "unresolved"
};

struct LoopFigures {
    int32_t output = 0;
    int32_t input = 0;
    double levelDbfs = 0;
    double sampleRate = 0;
    bool noLoop = false;
    bool beyondSearch = false;  // something came back, later than the search reaches
    bool measuring = false;     // the run ended before the round trip was known
    std::optional<double> measuredSamples;
    std::optional<double> measuredMs;
    std::optional<double> confidence;
    // Input + output latency as reported: after outputReady when the driver
    // supports it, else after createBuffers.
    std::optional<double> reportedSamples;
    std::optional<double> differenceSamples;
    std::optional<double> differenceMs;
    double toleranceSamples = 0;
    bool misreported = false;
    bool polarityInverted = false;
    bool unstable = false;
    // Why the round trip is not judged against the reported latencies: the
    // loop's two estimators disagree (LoopResult::disagreement); empty when they agree.
    std::string disagreement;
    std::optional<double> gainDb;
    std::optional<double> noiseDbfs;
    std::vector<LoopDropoutFigure> dropouts;  // the first ones
    int64_t dropoutCount = 0;
    std::vector<LoopEstimate> estimates;
};

// The loop from output `output` to input `input`; `reported` absent when the
// driver did not say.
LoopFigures FiguresOf(const LoopResult& result, int32_t output, int32_t input, double levelDbfs, double sampleRate,
                      const std::optional<ReportedLatencies>& reported);
