#pragma once
// What a stream run with --loopback measured of its loop, as the command
// reports it: the round trip against the reported latencies, polarity, gain,
// noise, dropouts; its findings, its first lines of text and its JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loopback/LoopResult.h"
#include "recording/Finding.h"
#include "stream/RunFacts.h"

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

LoopFigures FiguresOf(const LoopResult& result, int32_t output, int32_t input, double levelDbfs, double sampleRate,
                      const std::optional<Latencies>& reported);

std::vector<Finding> LoopFindings(const LoopFigures& figures);
// The first lines of a run's text.
std::string LoopText(const LoopFigures& figures);
// The "loopback" member of the stream document.
nlohmann::json LoopJson(const LoopFigures& figures);
