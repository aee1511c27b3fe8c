/*
 * Turns a CallRecord into JSON and back, and turns a listed driver into JSON. CallJson writes the
 * common keys first: name, answered flag and time, then the result. Next it writes what was asked
 * for that call, then, under "left", what the driver wrote back; LeftJson picks those fields per
 * call. CallFromJson reads the same keys into a fresh record and keeps the record's defaults where
 * a key is absent. Driver text goes out through the caller's `utf8`, but always comes back through
 * Utf8ToLatin1, so a round trip keeps the bytes only when the writer used Latin1ToUtf8. Rates that
 * are NaN or infinite travel as strings.
 */
#include "recording/CallJson.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "devicecheck/Report.h"
#include "recording/Outcome.h"

using nlohmann::json;

// Each byte becomes the code point of the same value: bytes below 0x80 stay one byte, and the rest
// become two bytes. For 0xE9: 0xC0 | (0xE9 >> 6) = 0xC3 and 0x80 | (0xE9 & 0x3F) = 0xA9.
std::string Latin1ToUtf8(std::string_view bytes)
{
    std::string text;
    // The output has at least one byte per input byte and at most two.
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

// Reverses Latin1ToUtf8. A 0xC2 or 0xC3 lead with a byte after it folds the pair into one byte,
// with the lead's low two bits as the top bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9. Any other byte
// is copied unchanged, including such a lead when it is the last byte.
std::string Utf8ToLatin1(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if ((lead == 0xC2 || lead == 0xC3) && i + 1 < text.size()) {
            // The pre-increment consumes the continuation byte, so the loop does not copy it a
            // second time.
            bytes += static_cast<char>(((lead & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
        } else {
            bytes += static_cast<char>(lead);
        }
    }
    return bytes;
}

namespace {

// A rate as JSON: a number, or "nan", "inf", "-inf".
json RateJson(double rate)
{
    // JSON numbers cannot be NaN or infinite, so these values go out as strings that RateFromJson
    // reads back.
    if (std::isnan(rate))
        return "nan";
    if (std::isinf(rate))
        return rate < 0 ? "-inf" : "inf";
    return rate;
}

// Inverse of RateJson: a number is returned as it is, and "inf" and "-inf" become infinities. Any
// other string, and any value that is neither a number nor a string, gives NaN.
double RateFromJson(const json& value)
{
    if (value.is_number())
        return value.get<double>();
    const std::string text = value.is_string() ? value.get<std::string>() : "nan";
    if (text == "inf")
        return HUGE_VAL;
    if (text == "-inf")
        return -HUGE_VAL;
    return std::nan("");
}

// The names of the values a call leaves in CallRecord::values, in order.
std::vector<const char*> ValueNames(DriverCall call)
{
    // The order here is the index into CallRecord::values for writing and for reading alike, so it
    // must follow the layout given on that field.
    switch (call) {
    case DriverCall::GetChannels: return {"inputs", "outputs"};
    case DriverCall::GetBufferSize: return {"min", "max", "preferred", "granularity"};
    case DriverCall::GetLatencies: return {"input", "output"};
    default: return {};
    }
}

// A 64-bit value a driver leaves as two 32-bit halves, high first.
uint64_t Halves(int32_t hi, int32_t lo)
{
    // Each half is cast to uint32_t first, so a negative low half is not sign-extended over the
    // high half: hi = 1, lo = -1 gives 0x1FFFFFFFF.
    return uint64_t{static_cast<uint32_t>(hi)} << 32 | static_cast<uint32_t>(lo);
}

// Inverse of Halves, used when reading a record back: the high 32 bits go to hi and the low 32
// bits to lo.
void SplitHalves(uint64_t value, int32_t& hi, int32_t& lo)
{
    hi = static_cast<int32_t>(static_cast<uint32_t>(value >> 32));
    lo = static_cast<int32_t>(static_cast<uint32_t>(value));
}

json RecordJson(const ASIOChannelInfo& record, const Utf8& utf8)
{
    // Starts true and is handed to TextField; whatever it holds afterwards is written as
    // nameTerminated.
    bool terminated = true;
    const std::string name = TextField(record.name, &terminated);
    return {{"channel", record.channel},     {"isInput", record.isInput},
            {"isActive", record.isActive},   {"channelGroup", record.channelGroup},
            {"type", record.type},           {"typeName", SampleTypeName(record.type)},
            {"name", utf8(name)},            {"nameTerminated", terminated}};
}

// What the driver left, by call.
json LeftJson(const CallRecord& call, const Utf8& utf8)
{
    switch (call.call) {
    case DriverCall::GetDriverName:
    case DriverCall::GetErrorMessage:
        return {{"text", utf8(call.text)}, {"terminated", call.terminated}};
    case DriverCall::GetChannels:
    case DriverCall::GetBufferSize:
    case DriverCall::GetLatencies: {
        // Keys follow ValueNames, so getChannels yields "inputs" from values[0] and "outputs" from
        // values[1].
        json left = json::object();
        const std::vector<const char*> names = ValueNames(call.call);
        for (size_t i = 0; i < names.size(); ++i)
            left[names[i]] = call.values[i];
        return left;
    }
    case DriverCall::GetSampleRate:
        return {{"rate", RateJson(call.sampleRate)}};
    case DriverCall::GetChannelInfo:
        return RecordJson(call.record, utf8);
    case DriverCall::GetSamplePosition:
        // Position and system time are written only when the call returned ASE_OK; otherwise
        // nothing goes under "left".
        if (call.result != ASE_OK)
            return nullptr;
        return {{"position", Halves(call.values[0], call.values[1])},
                {"systemTime", Halves(call.values[2], call.values[3])}};
    // Calls with nothing to leave return null, which CallJson takes to mean no "left" key.
    default:
        return nullptr;
    }
}

} // namespace

json CallJson(const CallRecord& call, const Utf8& utf8)
{
    // Result goes in only when the driver answered and the call returns a value, with its error
    // name added only when that value is an ASIOError.
    json out = {{"call", CallName(call.call)}, {"answered", call.answered}, {"us", call.micros}};
    if (call.answered && !ReturnsNothing(call.call)) {
        out["result"] = call.result;
        if (AnswersAsioError(call.call))
            out["resultName"] = AsioErrorName(call.result);
    }
    switch (call.call) {
    case DriverCall::Create:
        // For create, text holds the class id asked for and result holds the HRESULT, written as
        // eight hex digits.
        out["clsid"] = utf8(call.text);
        if (call.answered) {
            out["hresult"] = Hex(static_cast<uint32_t>(call.result));
        }
        break;
    case DriverCall::CanSampleRate:
    case DriverCall::SetSampleRate:
        out["rate"] = RateJson(call.rate);
        break;
    case DriverCall::GetChannelInfo:
        out["asked"] = {{"channel", call.channel}, {"isInput", call.isInput}};
        break;
    case DriverCall::CreateBuffers:
        // For createBuffers, `channel` holds the number of channels, so it is written under
        // "channels".
        out["asked"] = {{"channels", call.channel}, {"bufferSize", call.bufferSize}};
        break;
    default:
        break;
    }
    // A call the driver never returned from gets neither "left" nor "overrun".
    if (call.answered) {
        if (json left = LeftJson(call, utf8); !left.is_null())
            out["left"] = std::move(left);
        // Only these three calls fill fixed-size text fields or records, which is where overrun is
        // measured.
        if (call.call == DriverCall::GetDriverName || call.call == DriverCall::GetErrorMessage ||
            call.call == DriverCall::GetChannelInfo)
            out["overrun"] = call.overrun;
    }
    return out;
}

// Rejects anything that is not an object with a "call" string naming a known call. Every other key
// is optional and falls back to the record's default.
std::optional<CallRecord> CallFromJson(const json& in)
{
    if (!in.is_object() || !in.contains("call") || !in["call"].is_string())
        return std::nullopt;
    const std::optional<DriverCall> which = CallNamed(in["call"].get<std::string>());
    if (!which)
        return std::nullopt;
    CallRecord call;
    call.call = *which;
    call.answered = in.value("answered", false);
    call.micros = in.value("us", int64_t{0});
    call.result = in.value("result", int32_t{0});
    call.overrun = in.value("overrun", int32_t{0});
    // Rate is read whenever it is present; CallJson writes it only for canSampleRate and
    // setSampleRate.
    if (in.contains("rate"))
        call.rate = RateFromJson(in["rate"]);
    if (in.contains("clsid"))
        call.text = Utf8ToLatin1(in.value("clsid", ""));
    if (const auto asked = in.find("asked"); asked != in.end() && asked->is_object()) {
        // CallJson writes createBuffers' channel count under "channels" and getChannelInfo's
        // channel under "channel"; both land in call.channel.
        call.channel = asked->value(call.call == DriverCall::CreateBuffers ? "channels" : "channel", int32_t{0});
        call.isInput = asked->value("isInput", int32_t{0});
        call.bufferSize = asked->value("bufferSize", int32_t{0});
    }
    const auto left = in.find("left");
    // Without a "left" object, the record keeps only what was asked, as for an unanswered call.
    if (left == in.end() || !left->is_object())
        return call;
    switch (call.call) {
    case DriverCall::GetDriverName:
    case DriverCall::GetErrorMessage:
        call.text = Utf8ToLatin1(left->value("text", ""));
        call.terminated = left->value("terminated", true);
        break;
    case DriverCall::GetChannels:
    case DriverCall::GetBufferSize:
    case DriverCall::GetLatencies: {
        const std::vector<const char*> names = ValueNames(call.call);
        for (size_t i = 0; i < names.size(); ++i)
            call.values[i] = left->value(names[i], int32_t{0});
        break;
    }
    case DriverCall::GetSampleRate:
        // An answered getSampleRate with no "rate" key reads as 0.0, not NaN.
        call.sampleRate = left->contains("rate") ? RateFromJson((*left)["rate"]) : 0.0;
        break;
    case DriverCall::GetChannelInfo: {
        ASIOChannelInfo& record = call.record;
        record.channel = left->value("channel", int32_t{0});
        record.isInput = left->value("isInput", int32_t{0});
        record.isActive = left->value("isActive", int32_t{0});
        record.channelGroup = left->value("channelGroup", int32_t{0});
        record.type = left->value("type", int32_t{0});
        const std::string name = Utf8ToLatin1(left->value("name", ""));
        // Copies at most sizeof record.name bytes. The record starts value-initialised, so a
        // shorter name is followed by zero bytes.
        std::memcpy(record.name, name.data(), std::min(name.size(), sizeof record.name));
        break;
    }
    case DriverCall::GetSamplePosition:
        // Splits each 64-bit value back into the high and low halves that CallJson joined.
        SplitHalves(left->value("position", uint64_t{0}), call.values[0], call.values[1]);
        SplitHalves(left->value("systemTime", uint64_t{0}), call.values[2], call.values[3]);
        break;
    default:
        break;
    }
    return call;
}

// One listed driver, with every text field passed through `utf8`.
json DriverJson(const DriverIdentity& driver, const Utf8& utf8)
{
    return {{"index", driver.index},          {"name", utf8(driver.name)},
            {"key", utf8(driver.key)},        {"clsid", utf8(driver.clsid)},
            {"server", utf8(driver.server)}};
}
