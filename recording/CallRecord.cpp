/*
 * Maps each call to its name in the driver interface and back, and sorts calls by the kind of
 * value they return. Names is indexed by the enum's value, so its order must follow DriverCall's.
 */
#include "recording/CallRecord.h"

namespace {

constexpr const char* Names[] = {
    "create",        "init",           "getDriverName", "getDriverVersion", "getErrorMessage",
    "getChannels",   "getChannelInfo", "getBufferSize", "canSampleRate",    "getSampleRate",
    "getLatencies",  "outputReady",    "controlPanel",  "Release",          "createBuffers",
    "disposeBuffers", "start",         "stop",          "setSampleRate",    "getSamplePosition",
};
// Catches a mismatch between the table's length and the enum's count, but not a wrong order.
static_assert(std::size(Names) == static_cast<size_t>(DriverCall::GetSamplePosition) + 1);

} // namespace

const char* CallName(DriverCall call)
{
    return Names[static_cast<size_t>(call)];
}

// A linear, case-sensitive search ("Release" is capitalised). An unknown name gives nullopt, which
// CallFromJson treats as not a call.
std::optional<DriverCall> CallNamed(std::string_view name)
{
    for (size_t i = 0; i < std::size(Names); ++i)
        if (name == Names[i])
            return static_cast<DriverCall>(i);
    return std::nullopt;
}

bool AnswersAsioError(DriverCall call)
{
    switch (call) {
    case DriverCall::GetChannels:
    case DriverCall::GetChannelInfo:
    case DriverCall::GetBufferSize:
    case DriverCall::CanSampleRate:
    case DriverCall::GetSampleRate:
    case DriverCall::GetLatencies:
    case DriverCall::OutputReady:
    case DriverCall::ControlPanel:
    case DriverCall::CreateBuffers:
    case DriverCall::DisposeBuffers:
    case DriverCall::Start:
    case DriverCall::Stop:
    case DriverCall::SetSampleRate:
    case DriverCall::GetSamplePosition:
        return true;
    default:
        return false;
    }
}

// CallJson writes no result for these two, since they report only through their text field.
bool ReturnsNothing(DriverCall call)
{
    return call == DriverCall::GetDriverName || call == DriverCall::GetErrorMessage;
}
