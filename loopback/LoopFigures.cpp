/*
 * Turns a loop's result into the figures reported for one output and input pair. It copies the
 * measurements and describes any estimator disagreement in words, marking the loop unstable for
 * it. It judges the measured delay against the driver's reported latencies when both are known. It
 * keeps the first 100 dropouts by name, while the count covers all.
 */
#include "loopback/LoopFigures.h"

#include <cstdio>

#include "loopback/LatencyJudgement.h"

namespace {

// Dropouts kept by name, for the text and the JSON; the count is of all.
constexpr size_t KeptDropouts = 100;

std::string Fixed(double value, int decimals)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

const char* KindName(DropoutKind kind)
{
    switch (kind) {
    case DropoutKind::Glitch: return "click";
    case DropoutKind::Dropped: return "dropped";
    case DropoutKind::Added: return "added";
    case DropoutKind::Unresolved: return "unresolved";
    }
    // Reached only for a value outside the listed kinds.
    return "?";
}

}  // namespace

LoopFigures FiguresOf(const LoopResult& result, int32_t output, int32_t input, double levelDbfs, double sampleRate,
                      const std::optional<ReportedLatencies>& reported)
{
    LoopFigures f;
    f.output = output;
    f.input = input;
    f.levelDbfs = levelDbfs;
    f.sampleRate = sampleRate;
    f.noLoop = result.noLoop;
    f.beyondSearch = result.delayBeyondSearch;
    f.measuredSamples = result.roundTripSamples;
    f.measuredMs = result.roundTripMs;
    f.confidence = result.confidence;
    // The loop is still measuring while neither no loop nor a delay beyond the search has been
    // decided and no round trip is known yet.
    f.measuring = !f.noLoop && !f.beyondSearch && !f.measuredSamples;
    f.polarityInverted = result.polarityInverted;
    f.unstable = result.unstable;
    // A figure the estimators disagree on is a bad decode, not the driver's
    // latency: it is not judged, and the loop is unstable for the reason.
    switch (result.disagreement) {
    case LoopDisagreement::None: break;
    case LoopDisagreement::Delay:
        // The pulse delay is printed as a whole number of samples, and the multi-tone delay with
        // two decimals.
        f.disagreement = "the pulse puts the round trip at " + std::to_string(result.pulseDelay.value_or(0)) +
                         " samples, the multi-tone at " + Fixed(result.roundTripSamples.value_or(0), 2);
        break;
    case LoopDisagreement::Polarity:
        f.disagreement = std::string("the multi-tone comes back ") + (result.polarityInverted ? "inverted" : "upright") +
                         ", the pulse " + (result.polarityInverted ? "upright" : "inverted");
        break;
    case LoopDisagreement::Weak:
        f.disagreement = "the pulse and the multi-tone agree, but match what was sent too poorly to be trusted";
        break;
    }
    // Each case but None sets text, so any disagreement marks the loop unstable.
    f.unstable = f.unstable || !f.disagreement.empty();
    f.gainDb = result.gainDb;
    f.noiseDbfs = result.noiseFloorDbfs;
    if (reported) {
        f.reportedSamples = static_cast<double>(reported->input) + reported->output;
        if (f.measuredSamples) {
            const LatencyJudgement judgement =
                JudgeLatency(*f.measuredSamples, reported->input, reported->output, sampleRate);
            f.differenceSamples = judgement.differenceSamples;
            f.differenceMs = judgement.differenceMs;
            f.toleranceSamples = judgement.toleranceSamples;
            // A misreport is claimed only with positive confidence; a confidence that is zero or
            // missing leaves it false even beyond the tolerance.
            f.misreported = judgement.misreported && f.confidence && *f.confidence > 0;
        }
    }
    for (const LoopDropout& dropout : result.dropouts) {
        if (f.dropouts.size() == KeptDropouts)
            break;
        f.dropouts.push_back({dropout.seconds, dropout.samples, KindName(dropout.kind)});
    }
    // Dropped, added and glitch dropouts come from the result's counters; unresolved ones are
    // counted from the list below.
    f.dropoutCount = result.dropped + result.added + result.glitches;
    for (const LoopDropout& dropout : result.dropouts)
        f.dropoutCount += dropout.kind == DropoutKind::Unresolved ? 1 : 0;
    f.estimates = result.estimates;
    return f;
}
