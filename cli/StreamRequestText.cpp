#include "cli/StreamRequestText.h"

#include <algorithm>

#include "devicecheck/Report.h"

namespace {

// A type's name for a user: the report's, and the DSD types the report
// leaves out.
std::string TypeName(ASIOSampleType type)
{
    switch (type) {
    case 32: return "DSD 1-bit LSB first";
    case 33: return "DSD 1-bit MSB first";
    case 40: return "DSD 8-bit";
    default: return SampleTypeName(type);
    }
}

// "output 3", and what the type is, as the channel's refusal names them.
std::string Channel(const RequestRefusal& r)
{
    return (r.input ? "input " : "output ") + std::to_string(r.channel);
}

std::string Holds(const RequestRefusal& r)
{
    return " holds " + TypeName(r.sampleType) + " (" + std::to_string(r.sampleType) + "), ";
}

std::string Unprefixed(const RequestRefusal& r)
{
    const std::string direction = r.input ? "input" : "output";
    switch (r.kind) {
    case RequestRefusal::Kind::NoSuchChannel:
        return Channel(r) + " does not exist: the driver has " + std::to_string(std::max(r.count, 0)) + " " +
               direction + "s";
    case RequestRefusal::Kind::SampleType:
        // The loop's channel carries a signal; any other output carries silence.
        if (r.loop)
            return Channel(r) + Holds(r) + "which kestrova-cli cannot " + (r.input ? "read" : "write") +
                   " a signal in";
        return Channel(r) + Holds(r) + "in which kestrova-cli cannot write silence: leave it out with --" +
               direction + "s";
    case RequestRefusal::Kind::NoBufferSize:
        return "the driver's preferred buffer size is " + std::to_string(r.bufferSize) + ": give one with --buffer";
    case RequestRefusal::Kind::NoSampleRate:
        return "the driver's current rate is not a rate: give one with --rate";
    case RequestRefusal::Kind::NoLoopPlan:
        return r.why;
    }
    return r.why;
}

}  // namespace

std::string RefusalText(const RequestRefusal& refusal)
{
    return (refusal.loop ? "--loopback: " : "") + Unprefixed(refusal);
}

StreamResult Worded(StreamResult result)
{
    if (result.usage)
        result.outcome.reason = RefusalText(*result.usage);
    return result;
}
