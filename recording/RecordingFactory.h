#pragma once
// A driver factory that records: every instance it hands out is a stand-in
// that passes each call on to the real driver and writes down what was
// asked, what came back, how long it took and what the driver left. Text and
// channel records go to the driver in buffers with a guard area behind the
// field, so a driver that writes past the end is caught and measured.

#include <memory>

#include "asiohost/DriverFactory.h"
#include "recording/Recorder.h"

class RecordingFactory : public DriverFactory {
public:
    RecordingFactory(std::unique_ptr<DriverFactory> inner, Recorder& recorder)
        : inner_(std::move(inner)), recorder_(recorder) {}

    IAsioDriver* create(const std::string& clsid) override;
    int32_t lastFailure() const override { return inner_->lastFailure(); }

private:
    std::unique_ptr<DriverFactory> inner_;
    Recorder& recorder_;
};

// Called on the calling thread the moment a driver returns from a call,
// before the call is recorded and reported (which takes its time): for a
// stream, whose callbacks must know when start and stop returned. nullptr: none.
using ReturnHook = void (*)(DriverCall call);
void SetReturnHook(ReturnHook hook);

// The driver behind a stand-in this factory made, for calls that must not be
// recorded (a stream's callbacks call outputReady, and a callback may not
// take the recorder's lock or allocate); `driver` itself when it is none.
// Borrowed: valid while the stand-in lives.
IAsioDriver* UnrecordedDriver(IAsioDriver* driver);
