/*
 * Turns a stream run's answer into JSON and back, so that a parent process can rebuild the child's
 * summary, plot series, loop figures and usage refusal. Struct members cross through the ToWire
 * and FromWire overloads, which KESTROVA_WIRE_TYPE applies to each listed member. Those overloads
 * write a non-finite double as one of three strings and an empty optional as null. AnswerWire
 * writes the status by its position in StatusNames and the reason as UTF-8. AnswerFromWire undoes
 * each step and gives nullopt on any JSON error, on an unknown status, or on a Usage answer that
 * carries no refusal.
 */
#include "stream/StreamWire.h"

#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "recording/CallJson.h"

namespace nlohmann {

// An absent figure crosses as null.
template <typename T>
struct adl_serializer<std::optional<T>> {
    // Used where an optional struct is assigned straight to a json value, as in AnswerWire; the
    // inner value then goes through its own to_json.
    static void to_json(json& out, const std::optional<T>& value)
    {
        out = value ? json(*value) : json(nullptr);
    }
    static void from_json(const json& in, std::optional<T>& value)
    {
        // Anything other than null must read as T, or get throws.
        value = in.is_null() ? std::nullopt : std::optional<T>(in.get<T>());
    }
};

}  // namespace nlohmann

namespace {

using nlohmann::json;

// JSON has no NaN nor infinities, and nlohmann writes them as null, which a
// plain double cannot be read from: every double crosses through these, a
// non-finite one as the string "NaN", "Infinity" or "-Infinity". A driver
// passes any double (sampleRateDidChange), and one must not lose the run.
void ToWire(json& out, double value);
// The overloads are declared ahead so that each template's call on an inner value can find the
// double and vector overloads. A double has no namespace, so lookup at instantiation would not
// find them.
template <typename T>
void ToWire(json& out, const std::optional<T>& value);
void ToWire(json& out, const std::vector<double>& values);
// The fallback for strings, integers, bools and nested structs: each struct's own to_json then
// runs its members through ToWire again.
template <typename T>
void ToWire(json& out, const T& value)
{
    out = value;
}

// For example, 48000.0 is written as a number, and a driver's negative infinite rate is written as
// "-Infinity".
void ToWire(json& out, double value)
{
    if (std::isnan(value))
        out = "NaN";
    else if (std::isinf(value))
        out = value > 0 ? "Infinity" : "-Infinity";
    else
        out = value;
}

template <typename T>
void ToWire(json& out, const std::optional<T>& value)
{
    if (value)
        ToWire(out, *value);
    else
        out = nullptr;
}

void ToWire(json& out, const std::vector<double>& values)
{
    // Reset first, so an empty vector is written as [] and never as null.
    out = json::array();
    for (const double value : values)
        ToWire(out.emplace_back(), value);
}

void FromWire(const json& in, double& value);
template <typename T>
void FromWire(const json& in, std::optional<T>& value);
void FromWire(const json& in, std::vector<double>& values);
template <typename T>
void FromWire(const json& in, T& value)
{
    // get throws a type_error on a mismatch, which AnswerFromWire catches.
    value = in.get<T>();
}

void FromWire(const json& in, double& value)
{
    // A number, or a null, goes to get, and get throws on a null. A string is read only as one of
    // the three names.
    if (!in.is_string()) {
        value = in.get<double>();
        return;
    }
    const std::string text = in.get<std::string>();
    if (text == "NaN")
        value = std::numeric_limits<double>::quiet_NaN();
    else if (text == "Infinity")
        value = std::numeric_limits<double>::infinity();
    else if (text == "-Infinity")
        value = -std::numeric_limits<double>::infinity();
    else
        throw json::type_error::create(302, "not a number: " + text, &in);
}

template <typename T>
void FromWire(const json& in, std::optional<T>& value)
{
    if (in.is_null()) {
        value.reset();
        return;
    }
    // Parsed into a default-built T first, so the optional stays unchanged if FromWire throws.
    T inner{};
    FromWire(in, inner);
    value = std::move(inner);
}

void FromWire(const json& in, std::vector<double>& values)
{
    values.clear();
    // get_ref throws unless the value is an array.
    for (const json& item : in.get_ref<const json::array_t&>())
        FromWire(item, values.emplace_back());
}

}  // namespace

// As nlohmann's NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT, each member
// through ToWire and FromWire.
#define KESTROVA_WIRE_TO(member) ToWire(nlohmann_json_j[#member], nlohmann_json_t.member);
// A member absent from the object keeps its default: a summary sent without latePeriods reads back
// as 1.5.
#define KESTROVA_WIRE_FROM(member)                                   \
    if (const auto found = nlohmann_json_j.find(#member); found != nlohmann_json_j.end()) \
        FromWire(*found, nlohmann_json_t.member);
// Both functions take the same member list, so a member crosses only if it is named in the
// invocation.
#define KESTROVA_WIRE_TYPE(Type, ...)                                                          \
    inline void to_json(nlohmann::json& nlohmann_json_j, const Type& nlohmann_json_t)          \
    {                                                                                          \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(KESTROVA_WIRE_TO, __VA_ARGS__))               \
    }                                                                                          \
    inline void from_json(const nlohmann::json& nlohmann_json_j, Type& nlohmann_json_t)        \
    {                                                                                          \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(KESTROVA_WIRE_FROM, __VA_ARGS__))             \
    }

// StreamSummary's series is not in its list. It crosses under its own "series" key in AnswerWire
// instead.
KESTROVA_WIRE_TYPE(StreamSettings, bufferSize, sampleRate, seconds, inputs, outputs, outputReady, timeInfoAgreed)
KESTROVA_WIRE_TYPE(Latencies, input, output)
KESTROVA_WIRE_TYPE(RefusedCall, call, result)
KESTROVA_WIRE_TYPE(ProvenSkipFigure, atSeconds, buffers, machineStalled)
KESTROVA_WIRE_TYPE(StreamSummary, settings, count, expected, variant, plain, timeInfo, beforeStartCalled, insideStart,
                   insideStartOnOtherThread, whileStopping, afterStop, indexErrors, threads, threadsSaturated, skipped,
                   missing, dropped, nominalUs, medianUs, p99Us, maxUs, lateCount, late, hostLateShare, measuredRate, ppm,
                   driverRate, driverPpm, advancing, stuck, jumps, backwards, halvesSwapped, positionSteps,
                   positionValues, provenSkips, provenSkipped, provenSkipList, stallsMeasured, flagsMissing, pollErrors, pollAfterStop, beforeBuffers, afterBuffers,
                   afterOutputReady, changes, changeCount, timeInfoAgreed, resetRequests, firstResetSeconds,
                   rateChanges, lastRateChange, stopHung, rateNotRestored, originalRate, refusedWhileRunning,
                   firstAfterMs, ppmUncertainty, latePeriods, burstSize, burstIntervalUs)

KESTROVA_WIRE_TYPE(SeriesBin, atSeconds, min, median, max, count)
KESTROVA_WIRE_TYPE(TimeSeries, binSeconds, bins)
KESTROVA_WIRE_TYPE(RunSeries, gaps, clock, stalls, histogramBinUs, histogram)

KESTROVA_WIRE_TYPE(LoopDropoutFigure, atSeconds, samples, kind)
KESTROVA_WIRE_TYPE(LoopEstimate, seconds, samples)
KESTROVA_WIRE_TYPE(LoopFigures, output, input, levelDbfs, sampleRate, noLoop, beyondSearch, measuring, measuredSamples,
                   measuredMs, confidence, reportedSamples, differenceSamples, differenceMs, toleranceSamples,
                   misreported, polarityInverted, unstable, disagreement, gainDb, noiseDbfs, dropouts, dropoutCount, estimates)

NLOHMANN_JSON_SERIALIZE_ENUM(RequestRefusal::Kind, {{RequestRefusal::Kind::NoSuchChannel, "noSuchChannel"},
                                                   {RequestRefusal::Kind::SampleType, "sampleType"},
                                                   {RequestRefusal::Kind::NoBufferSize, "noBufferSize"},
                                                   {RequestRefusal::Kind::NoSampleRate, "noSampleRate"},
                                                   {RequestRefusal::Kind::NoLoopPlan, "noLoopPlan"}})
KESTROVA_WIRE_TYPE(RequestRefusal, kind, loop, input, channel, count, sampleType, bufferSize, why)

namespace {

// The index must follow the order of StreamAnswer::Status's enumerators: Ran 0, Refused 1, Usage
// 2.
constexpr const char* StatusNames[] = {"ran", "refused", "usage"};

}  // namespace

nlohmann::json AnswerWire(const StreamAnswer& answer)
{
    // The reason goes out as UTF-8 because nlohmann's dump throws on bytes that are not valid
    // UTF-8 by default.
    nlohmann::json wire = {{"status", StatusNames[static_cast<int>(answer.status)]},
                           {"reason", Latin1ToUtf8(answer.reason)}};
    wire["summary"] = answer.summary;
    // The series is written only beside a summary, and read back only then.
    if (answer.summary)
        wire["series"] = answer.summary->series;
    wire["loop"] = answer.loop;
    wire["refusal"] = answer.refusal;
    return wire;
}

std::optional<StreamAnswer> AnswerFromWire(const nlohmann::json& payload)
{
    try {
        StreamAnswer answer;
        const std::string status = payload.at("status").get<std::string>();
        // The position of the match gives the status: "usage" is found at 2, which is
        // Status::Usage.
        const auto* name = std::find(std::begin(StatusNames), std::end(StatusNames), status);
        if (name == std::end(StatusNames))
            return std::nullopt;
        answer.status = static_cast<StreamAnswer::Status>(name - std::begin(StatusNames));
        answer.reason = Utf8ToLatin1(payload.at("reason").get<std::string>());
        // at throws when a key is absent, so summary, loop and refusal must be present, if only as
        // null. Only series may be left out.
        answer.summary = payload.at("summary").get<std::optional<StreamSummary>>();
        if (answer.summary && payload.contains("series"))
            answer.summary->series = payload.at("series").get<RunSeries>();
        answer.loop = payload.at("loop").get<std::optional<LoopFigures>>();
        answer.refusal = payload.at("refusal").get<std::optional<RequestRefusal>>();
        // A request refused says what did not fit.
        if (answer.status == StreamAnswer::Status::Usage && !answer.refusal)
            return std::nullopt;
        return answer;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}
