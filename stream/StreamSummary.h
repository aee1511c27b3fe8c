#pragma once
// The figures of one stream run, as measured. A figure that could not be
// measured is empty (null in the JSON), never 0.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stream/RunFacts.h"
#include "stream/Series.h"

// Buffers the driver's own position proves skipped between two callbacks.
struct ProvenSkipFigure {
    double atSeconds = 0;  // the callback after them, since start was called
    int64_t buffers = 0;
    // The run's own thread saw the machine stall between the two callbacks
    // (or could not tell: its list of stalls was full by then).
    bool machineStalled = false;
};

struct StreamSummary {
    StreamSettings settings;

    // Buffer switches (either variant). `count` and `expected` cover the
    // same time: from start's return to the stop call.
    uint64_t count = 0;
    std::optional<double> expected;  // that time × nominal rate / buffer size
    std::string variant;             // "time-info", "plain", "mixed", "none"
    uint64_t plain = 0;
    uint64_t timeInfo = 0;
    uint64_t beforeStartCalled = 0;  // before start was called at all
    uint64_t insideStart = 0;        // start called, not returned
    bool insideStartOnOtherThread = false;  // one of those came on another thread than start's
    uint64_t whileStopping = 0;  // stop called, not returned: allowed
    uint64_t afterStop = 0;      // stop returned
    std::optional<uint64_t> indexErrors;  // empty when no buffer switch came
    uint32_t threads = 0;
    bool threadsSaturated = false;  // more distinct threads than kept: `threads` is a floor
    uint64_t skipped = 0;           // buffers skipped, inferred from the callbacks' times
    std::optional<int64_t> missing;  // running callbacks short of what the measured clock delivered
    uint32_t dropped = 0;  // events our own ring dropped: not the driver's doing
    std::optional<double> firstAfterMs;  // start's return to the first buffer switch while running

    // Gaps between successive buffer switches while running.
    double nominalUs = 0;
    std::optional<double> medianUs;
    std::optional<double> p99Us;
    std::optional<double> maxUs;
    std::optional<uint64_t> lateCount;  // gaps over latePeriods not explained by skipped buffers
    double latePeriods = 1.5;  // 1.5 one at a time; in bursts, their interval and a half
    std::optional<uint64_t> burstSize;  // buffer switches per burst, most common (1: one at a time)
    std::optional<double> burstIntervalUs;  // median from one burst's start to the next
    std::vector<double> late;  // the first of them, seconds since start was called
    std::optional<double> hostLateShare;  // RunFacts::hostLateShare

    // Clock: frames per second by the host's clock and by the driver's own.
    std::optional<double> measuredRate;
    std::optional<double> ppm;
    std::optional<double> ppmUncertainty;  // how far ppm may be off, from the fit's own points
    std::optional<double> driverRate;
    std::optional<double> driverPpm;

    // Sample position (time-info callbacks and polls); empty when none was judged.
    std::optional<uint64_t> advancing;
    std::optional<uint64_t> stuck;
    std::optional<uint64_t> jumps;
    std::optional<uint64_t> backwards;
    std::optional<uint64_t> halvesSwapped;
    uint64_t positionSteps = 0;
    uint64_t positionValues = 0;
    uint64_t provenSkips = 0;     // callbacks after which the position proves buffers skipped
    uint64_t provenSkipped = 0;   // buffers so proven skipped
    std::vector<ProvenSkipFigure> provenSkipList;  // the first ones
    bool stallsMeasured = false;  // the run's own thread's probe was running
    uint64_t flagsMissing = 0;  // time-info callbacks without system time or position valid
    uint64_t pollErrors = 0;    // polls while running that were refused
    std::optional<int32_t> pollAfterStop;  // what the poll after stop answered

    std::optional<Latencies> beforeBuffers;
    std::optional<Latencies> afterBuffers;
    std::optional<Latencies> afterOutputReady;
    std::vector<std::optional<Latencies>> changes;  // the first ones notified while running
    uint64_t changeCount = 0;

    // Messages.
    bool timeInfoAgreed = false;
    uint64_t resetRequests = 0;
    std::optional<double> firstResetSeconds;  // since start was called
    uint64_t rateChanges = 0;  // sampleRateDidChange while running
    double lastRateChange = 0;

    // How the run ended.
    bool stopHung = false;
    bool rateNotRestored = false;
    double originalRate = 0;
    std::vector<RefusedCall> refusedWhileRunning;

    // Bounded, for the report's plots (stream/Series.h).
    RunSeries series;
};
