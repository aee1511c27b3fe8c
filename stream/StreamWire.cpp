#include "stream/StreamWire.h"

#include "recording/CallJson.h"

namespace nlohmann {

// An absent figure crosses as null.
template <typename T>
struct adl_serializer<std::optional<T>> {
    static void to_json(json& out, const std::optional<T>& value)
    {
        out = value ? json(*value) : json(nullptr);
    }
    static void from_json(const json& in, std::optional<T>& value)
    {
        value = in.is_null() ? std::nullopt : std::optional<T>(in.get<T>());
    }
};

}  // namespace nlohmann

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(StreamSettings, bufferSize, sampleRate, seconds, inputs, outputs,
                                                outputReady, timeInfoAgreed)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Latencies, input, output)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(RefusedCall, call, result)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(StreamSummary, settings, count, expected, variant, plain, timeInfo,
                                                beforeStartCalled, insideStart, insideStartOnOtherThread,
                                                whileStopping, afterStop, indexErrors, threads, threadsSaturated,
                                                skipped, missing, dropped, nominalUs, medianUs, p99Us, maxUs,
                                                lateCount, late, hostLateShare, measuredRate, ppm, driverRate, driverPpm,
                                                advancing, stuck, jumps, backwards, halvesSwapped, positionSteps,
                                                positionValues, flagsMissing, pollErrors, pollAfterStop,
                                                beforeBuffers, afterBuffers, afterOutputReady, changes,
                                                changeCount, timeInfoAgreed, resetRequests, firstResetSeconds,
                                                rateChanges, lastRateChange, stopHung, rateNotRestored,
                                                originalRate, refusedWhileRunning)

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(LoopDropoutFigure, atSeconds, samples, kind)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(LoopEstimate, seconds, samples)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(LoopFigures, output, input, levelDbfs, sampleRate, noLoop,
                                                beyondSearch, measuring, measuredSamples, measuredMs, confidence,
                                                reportedSamples, differenceSamples, differenceMs, toleranceSamples,
                                                misreported, polarityInverted, unstable, gainDb, noiseDbfs, dropouts,
                                                dropoutCount, estimates)

namespace {

constexpr const char* StatusNames[] = {"ran", "refused", "usage"};

}  // namespace

nlohmann::json AnswerWire(const StreamAnswer& answer)
{
    nlohmann::json wire = {{"status", StatusNames[static_cast<int>(answer.status)]},
                           {"reason", Latin1ToUtf8(answer.reason)}};
    wire["summary"] = answer.summary;
    wire["loop"] = answer.loop;
    return wire;
}

std::optional<StreamAnswer> AnswerFromWire(const nlohmann::json& payload)
{
    try {
        StreamAnswer answer;
        const std::string status = payload.at("status").get<std::string>();
        const auto* name = std::find(std::begin(StatusNames), std::end(StatusNames), status);
        if (name == std::end(StatusNames))
            return std::nullopt;
        answer.status = static_cast<StreamAnswer::Status>(name - std::begin(StatusNames));
        answer.reason = Utf8ToLatin1(payload.at("reason").get<std::string>());
        answer.summary = payload.at("summary").get<std::optional<StreamSummary>>();
        answer.loop = payload.at("loop").get<std::optional<LoopFigures>>();
        return answer;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}
