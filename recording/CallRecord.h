#pragma once
// One call the host made into a driver, as the recorder saw it: what was
// asked, what came back, how long it took and what the driver left in our
// fields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "devicecheck/asio.h"

enum class DriverCall : uint8_t {
    Create,  // instantiating the registered class
    Init,
    GetDriverName,
    GetDriverVersion,
    GetErrorMessage,
    GetChannels,
    GetChannelInfo,
    GetBufferSize,
    CanSampleRate,
    GetSampleRate,
    GetLatencies,
    OutputReady,
    ControlPanel,
    Release,
    // Only a stream makes these.
    CreateBuffers,
    DisposeBuffers,
    Start,
    Stop,
    SetSampleRate,
    GetSamplePosition,
};

// "create", "init", "getDriverName", ... as in the driver interface.
const char* CallName(DriverCall call);
std::optional<DriverCall> CallNamed(std::string_view name);

// Calls whose result is an ASIOError (the others answer a bool, a version,
// an HRESULT, a reference count or nothing).
bool AnswersAsioError(DriverCall call);
// Calls that return nothing.
bool ReturnsNothing(DriverCall call);

struct CallRecord {
    DriverCall call = DriverCall::Create;
    bool answered = false;  // false: the driver never returned (crashed or hung in it)
    int64_t micros = 0;
    // What the call returned: an ASIOError, init's ASIOBool, the version,
    // the HRESULT of create, or the reference count Release left.
    int32_t result = 0;

    // What was asked.
    double rate = 0;           // canSampleRate, setSampleRate
    int32_t channel = 0;       // getChannelInfo: the record as handed over;
                               // createBuffers: the number of channels
    ASIOBool isInput = 0;
    int32_t bufferSize = 0;    // createBuffers

    // What the driver left.
    int32_t values[4] = {};    // getChannels: inputs, outputs; getBufferSize: min, max,
                               // preferred, granularity; getLatencies: input, output;
                               // getSamplePosition: position hi, lo, system time hi, lo
    double sampleRate = 0;     // getSampleRate
    ASIOChannelInfo record{};  // getChannelInfo
    std::string text;          // getDriverName, getErrorMessage: the field up to its NUL;
                               // create: the class id asked for
    bool terminated = true;    // the text field held a NUL
    int32_t overrun = 0;       // bytes written past the end of the field or record
};
