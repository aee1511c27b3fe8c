#pragma once
// One stream run on a driver of the installed list: every
// call through the recording driver, in the order the interface asks for
// (create, init, the rate, the questions, createBuffers, outputReady, start,
// the run, stop, disposeBuffers, the rate set back, Release), the callbacks
// recorded into the event ring and summarised as the run goes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "devicecheck/asiodrivers.h"
#include "loopback/LoopFigures.h"
#include "stream/StreamHost.h"
#include "stream/StreamRequest.h"
#include "stream/StreamSummary.h"

// What the run came to, as far as it got.
struct StreamAnswer {
    enum class Status {
        Ran,      // the run completed; `summary` holds its figures
        Refused,  // a call refused: `reason` names it ("" when create or init refused: the calls tell)
        Usage,    // the request does not fit the driver: `refusal` says what
    };
    Status status = Status::Refused;
    std::string reason;
    std::optional<StreamSummary> summary;  // also on a refusal after the run began
    std::optional<LoopFigures> loop;       // --loopback, once the run began
    std::optional<RequestRefusal> refusal{};  // Usage
};

// How the run tells about itself as it goes: its phase ("starting",
// "running", "stopping", ...), now and then a sign of life, and the answer
// as it stands before stop (in case stop never returns) and at the end,
// before Release (in case Release never returns).
struct StreamProgress {
    std::function<void(std::string_view phase)> phase;
    std::function<void(const StreamAnswer& answer)> answer;
};

StreamAnswer RunStream(AsioDrivers& list, int index, const StreamRequest& request, StreamHost& host,
                       const StreamProgress& progress);
