/*
 * Turns a loop's figures into the report's three forms: findings with a code, a severity, a
 * message and advice, a two-line text summary, and the JSON member. No loop cuts both the findings
 * and the text short. In the text an optional figure appears only when it is present. In the JSON
 * an optional figure is null when absent and is otherwise rounded to a fixed number of decimals
 * per member.
 */
#include "stream/LoopReport.h"

#include <cmath>
#include <cstdio>

namespace {

// snprintf cuts a text longer than the 48-byte buffer instead of writing past it.
std::string Fixed(double value, int decimals)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Example: 1.23456 at 4 decimals becomes 1.2346. At 0 decimals the value rounds to a whole number
// but stays a double.
nlohmann::json OrNull(const std::optional<double>& value, int decimals)
{
    if (!value)
        return nullptr;
    const double scale = std::pow(10.0, decimals);
    return std::round(*value * scale) / scale;
}

std::string Pair(const LoopFigures& f)
{
    return "output " + std::to_string(f.output) + " to input " + std::to_string(f.input);
}

}  // namespace

std::vector<Finding> LoopFindings(const LoopFigures& f)
{
    std::vector<Finding> findings;
    // With nothing come back, no other finding can be judged, so this one stands alone.
    if (f.noLoop) {
        findings.push_back({"no-loop", Severity::Warning,
                            "nothing came back from " + Pair(f) + " (the signal's level was " + Fixed(f.levelDbfs, 0) +
                                " dBFS)",
                            "wire the output to the input (a cable, or the driver's own loopback), and check the "
                            "input's gain and that the monitor mix does not mute it"});
        return findings;
    }
    if (f.beyondSearch)
        findings.push_back({"loop-beyond-search", Severity::Warning,
                            "something came back on " + Pair(f) + ", later than the 20000 samples searched",
                            "use a smaller buffer, or check that the loop is a direct one"});
    // This dereferences the measured, reported and difference figures, so it relies on them being
    // set whenever misreported is.
    if (f.misreported)
        findings.push_back(
            {"latency-misreported", Severity::Error,
             "the round trip measures " + Fixed(*f.measuredSamples, 2) + " samples (" + Fixed(*f.measuredMs, 3) +
                 " ms); the driver reports " + Fixed(*f.reportedSamples, 0) + " (input + output latency): " +
                 Fixed(*f.differenceSamples, 2) + " samples (" + Fixed(*f.differenceMs, 3) + " ms) off, beyond " +
                 Fixed(f.toleranceSamples, 0) + " samples",
             "the driver must report its real latencies: hosts misalign what they record by the difference"});
    if (f.polarityInverted)
        findings.push_back({"polarity-inverted", Severity::Warning,
                            "the loop from " + Pair(f) + " comes back inverted",
                            "check the cable and the interface's phase switches; a driver that inverts is at fault"});
    // A disagreement between the estimators takes the place of the plain unstable finding. Both
    // use the code loop-unstable, so at most one of them is reported.
    if (!f.disagreement.empty())
        findings.push_back({"loop-unstable", Severity::Warning,
                            "the round trip of " + Pair(f) + " is not judged against the reported latencies: " +
                                f.disagreement,
                            "check the loop's cable and level, and that nothing else plays into the input; then run again"});
    else if (f.unstable)
        findings.push_back({"loop-unstable", Severity::Warning,
                            "successive estimates of the round trip disagree",
                            "check that nothing else changes the loop (a clock source, a sample-rate converter)"});
    // At most five dropouts are listed, each with its sample count only when that count is
    // non-zero. An ellipsis follows when dropoutCount exceeds five; that count can be larger than
    // the list the figures kept.
    if (f.dropoutCount > 0) {
        std::string list;
        for (size_t i = 0; i < f.dropouts.size() && i < 5; ++i)
            list += (i ? ", " : "") + f.dropouts[i].kind + " at " + Fixed(f.dropouts[i].atSeconds, 3) + " s" +
                    (f.dropouts[i].samples ? " (" + std::to_string(f.dropouts[i].samples) + " samples)" : "");
        findings.push_back({"dropouts", Severity::Error,
                            std::to_string(f.dropoutCount) + " dropouts in the loop's test tone: " + list +
                                (f.dropoutCount > 5 ? ", ..." : ""),
                            "use a larger buffer, or update the driver: each is an audible click or gap"});
    }
    return findings;
}

std::string LoopText(const LoopFigures& f)
{
    // The cases end early in this order: no loop, beyond the search, then not measured. Only a
    // measured round trip goes on to the comparison and the second line.
    std::string text = "Loopback " + Pair(f) + " at " + Fixed(f.levelDbfs, 0) + " dBFS: ";
    if (f.noLoop)
        return text + "nothing came back\n";
    if (f.beyondSearch)
        return text + "something came back, later than the search reaches\n";
    if (!f.measuredSamples)
        return text + "the run ended before the round trip was measured: run longer\n";
    text += "round trip " + Fixed(*f.measuredSamples, 2) + " samples (" + Fixed(*f.measuredMs, 3) + " ms)";
    // The comparison appears only when both the reported and the difference figures exist. A
    // disagreement wins over misreported, and otherwise the round trip reads as reported.
    if (f.reportedSamples && f.differenceSamples)
        text += ", reported " + Fixed(*f.reportedSamples, 0) + ": " +
                (!f.disagreement.empty() ? std::string("not judged, the estimators disagree")
                 : f.misreported         ? Fixed(*f.differenceSamples, 2) + " samples off"
                                         : std::string("as reported"));
    // Gain and noise read "unknown" when absent, and the dropout count is always printed, even
    // when it is zero.
    text += "\nLoop: gain " + (f.gainDb ? Fixed(*f.gainDb, 1) + " dB" : std::string("unknown")) + ", noise " +
            (f.noiseDbfs ? Fixed(*f.noiseDbfs, 1) + " dBFS" : std::string("unknown")) +
            (f.polarityInverted ? ", inverted" : "") + "; " + std::to_string(f.dropoutCount) + " dropouts\n";
    return text;
}

nlohmann::json LoopJson(const LoopFigures& f)
{
    nlohmann::json dropouts = nlohmann::json::array();
    for (const LoopDropoutFigure& dropout : f.dropouts)
        dropouts.push_back({{"atSeconds", std::round(dropout.atSeconds * 1e6) / 1e6},
                            {"samples", dropout.samples},
                            {"kind", dropout.kind}});
    nlohmann::json estimates = nlohmann::json::array();
    for (const LoopEstimate& estimate : f.estimates)
        estimates.push_back({{"atSeconds", std::round(estimate.seconds * 1e6) / 1e6},
                             {"samples", std::round(estimate.samples * 1e4) / 1e4}});
    return {
        {"output", f.output},
        {"input", f.input},
        {"levelDbfs", f.levelDbfs},
        {"noLoop", f.noLoop},
        {"measuredSamples", OrNull(f.measuredSamples, 4)},
        {"measuredMs", OrNull(f.measuredMs, 5)},
        {"confidence", OrNull(f.confidence, 4)},
        {"reportedSamples", OrNull(f.reportedSamples, 0)},
        {"differenceSamples", OrNull(f.differenceSamples, 4)},
        {"differenceMs", OrNull(f.differenceMs, 5)},
        {"polarityInverted", f.measuredSamples ? nlohmann::json(f.polarityInverted) : nlohmann::json(nullptr)},
        {"gainDb", OrNull(f.gainDb, 2)},
        {"noiseDbfs", OrNull(f.noiseDbfs, 2)},
        {"dropouts", dropouts},
        {"dropoutCount", f.dropoutCount},
        {"estimates", estimates},
    };
}
