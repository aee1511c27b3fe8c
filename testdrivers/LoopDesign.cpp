/*
 * Turns a loop style and the engine's honest latencies into a LoopDesign. Every style but None
 * gets a round trip of engine input plus output plus 37 converter frames, and Misreported adds 300
 * frames that the report leaves out. Each style then sets its own gain, noise or fault frames.
 * Only the fault frames depend on the rate.
 */
#include "testdrivers/LoopDesign.h"

#include <cmath>

#include "testdrivers/HalfSampleDelay.h"

namespace {

float FromDb(double db)
{
    // Decibels to linear amplitude: -6 dB gives about 0.501, and -80 dB gives 0.0001.
    return static_cast<float>(std::pow(10.0, db / 20));
}

}  // namespace

LoopDesign DesignLoop(LoopStyle style, DriverLatencies engine, int32_t bufferSize, double rate)
{
    LoopDesign design;
    if (style == LoopStyle::None)
        return design;
    design.wired = style != LoopStyle::Unwired;
    design.reported = {engine.input + ConverterFrames, engine.output};
    const int32_t hidden = style == LoopStyle::Misreported ? UnreportedFrames : 0;
    const int32_t whole = engine.input + engine.output + ConverterFrames + hidden;
    design.historyDelay = whole;
    design.roundTrip = whole;
    if (style == LoopStyle::HalfSample) {
        // Converters of 37.5 frames: 31.5 in the filter, 6 in the history.
        design.halfSample = true;
        // With engine latencies 256 and 256, whole is 549: the history delay is 549 - 31 = 518,
        // and the round trip is 518 + 31.5 = 549.5.
        design.historyDelay = whole - static_cast<int32_t>(HalfSampleGroupDelay);
        design.roundTrip = design.historyDelay + HalfSampleGroupDelay;
    }
    switch (style) {
    case LoopStyle::Inverted:
        design.gain = -1;
        break;
    case LoopStyle::Quieter:
        design.gain = FromDb(-6);
        design.noiseRms = FromDb(-80);
        break;
    case LoopStyle::Unwired:
        design.gain = 0;
        design.noiseRms = FromDb(-100);
        break;
    case LoopStyle::DropsBuffer:
        // The first buffer switch whose frames start at 1.5 s or later.
        design.dropSwitch = static_cast<int64_t>(std::ceil(DropAfterSeconds * rate / bufferSize));
        break;
    case LoopStyle::Clicks:
        // At 48 kHz the first click falls on frame 48000 and they repeat every 2880 frames.
        design.firstClick = std::llround(FirstClickSeconds * rate);
        design.clickEvery = std::llround(ClickEverySeconds * rate);
        design.clicks = ClickCount;
        break;
    default:
        break;
    }
    return design;
}
