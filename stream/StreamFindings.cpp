#include "stream/StreamFindings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "devicecheck/asio.h"

namespace {

// Thresholds. A clean driver must get no finding, also on a loaded two-core
// machine under Wine, where a callback's stamp is now and then late by
// milliseconds; so timing findings need a share of the callbacks, not one.

// Missing: more than max(3, 2 %) of the expected callbacks. The expected
// count covers start's return to the stop call, so a callback either side of
// those marks is in doubt; a late stamp never loses a callback.
constexpr double MissingShare = 0.02;
constexpr double MissingAtLeast = 3;
// Late: more than 3 + 1 % of the callbacks came over 1.5 periods after the
// one before, skipped buffers aside (those are missing, not late), on top of
// twice the stalls per period of the run's own thread, at an audio thread's
// priority: on a busy machine that much is the machine's, not the driver's.
// The stalls bound it from above (each can make one callback late, and they
// are counted in every period); twice, as they are counted on one core.
constexpr double LateShare = 0.01;
constexpr double LateAtLeast = 3;
constexpr double HostLateMargin = 2;
// Index, position and halves: a correct driver never gets one wrong, but
// each is judged against an inferred buffer count or a host-side stamp that
// may be off once in a while: more than max(2, 1 %) of those judged.
constexpr double FaultShare = 0.01;
constexpr double FaultAtLeast = 2;
// Clock: crystals are within 100 ppm and the fit within tens of ppm, so
// 1000 ppm is a clock at another rate, not a poor crystal; and only when
// the fit's own uncertainty cannot make up the difference: a short run with
// stamps late by a few ms can measure 1800 ppm off an exact clock.
constexpr double ClockPpm = 1000;
// Skipped buffers: the times of the first ones in the message.
constexpr size_t KeptSkipTimes = 8;
// A first callback is late when it comes more than max(50 ms, 3 periods)
// after start returned: a driver's first buffer ends within a period of
// start, one that primes both halves first within two, and a busy machine
// adds a few ms; 50 ms is beyond anything but a clock locking or a device
// starting its stream, and a delay a user hears as a late start.
constexpr double FirstLateMs = 50;
constexpr double FirstLatePeriods = 3;

bool Beyond(double count, double of, double share, double atLeast)
{
    return count > std::max(atLeast, share * of);
}

std::string Number(double value, int decimals = 0)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A rate a driver gave, whatever it is: NaN and infinities as such.
std::string RateText(double rate)
{
    if (std::isnan(rate))
        return "NaN";
    if (std::isinf(rate))
        return rate > 0 ? "Infinity" : "-Infinity";
    return Number(rate, 1);
}

std::string Count(uint64_t value)
{
    return std::to_string(value);
}

// "1 buffer switch", "2 buffer switches".
std::string Count(uint64_t value, const char* one, const char* many)
{
    return std::to_string(value) + " " + (value == 1 ? one : many);
}

std::string LatencyText(const Latencies& latencies)
{
    return "input " + std::to_string(latencies.input) + ", output " + std::to_string(latencies.output);
}

class Judge {
public:
    explicit Judge(const StreamSummary& summary) : s_(summary) {}

    std::vector<Finding> run()
    {
        callbacks();
        timing();
        position();
        messages();
        latencies();
        ending();
        return std::move(findings_);
    }

private:
    void add(const char* code, Severity severity, std::string message, std::string fix)
    {
        findings_.push_back({code, severity, std::move(message), std::move(fix)});
    }

    double buffer() const { return s_.settings.bufferSize; }

    void callbacks()
    {
        const uint64_t all = s_.plain + s_.timeInfo;
        if (s_.count == 0 && (!s_.expected || *s_.expected >= 2)) {
            add("no-callbacks", Severity::Error,
                all == 0 ? "the driver made no buffer switch in " + Number(s_.settings.seconds, 1) + " s of running"
                         : "the driver made no buffer switch while running (" + Count(all) + " outside it)",
                "check the clock source in the driver's panel: many drivers stop without a clock master");
        }
        const bool firstLate = s_.firstAfterMs && *s_.firstAfterMs > std::max(FirstLateMs, FirstLatePeriods * s_.nominalUs / 1000);
        if (s_.count > 0 && s_.missing && s_.expected &&
            Beyond(static_cast<double>(*s_.missing), *s_.expected, MissingShare, MissingAtLeast)) {
            std::string message = Count(s_.count) + " buffer switches of " + Number(*s_.expected, 1) + " expected: " +
                                  std::to_string(*s_.missing) + " missing";
            if (s_.skipped > 0)
                message += " (" + Count(s_.skipped) + " skipped between others)";
            if (firstLate)
                message += ", counted from the first buffer switch";
            add("missing-callbacks", Severity::Error, message,
                "use a larger buffer, or update the driver: each missing callback is a dropout");
        }
        skippedBuffers();
        if (firstLate) {
            add("first-callback-late", Severity::Note,
                "the first buffer switch came " + Number(*s_.firstAfterMs, 1) + " ms after start returned (" +
                    Number(*s_.firstAfterMs * 1000 / s_.nominalUs, 1) + " periods): hosts hear the stream start that much later",
                "nothing, if the driver locks to a clock or starts a device first; otherwise deliver the first buffer within a period of start");
        }
        if (s_.timeInfo > 0 && !s_.timeInfoAgreed) {
            add("unexpected-time-info", Severity::Error,
                "the driver called bufferSwitchTimeInfo " + Count(s_.timeInfo) +
                    " times though it never asked whether the host supports it (selector 7)",
                "the driver must ask selector 7 and call bufferSwitch unless the host answers 1");
        }
        if (s_.beforeStartCalled > 0) {
            add("callback-before-start", Severity::Error,
                Count(s_.beforeStartCalled, "buffer switch", "buffer switches") + " came before start was called",
                "the driver must not call back before start: hosts may not have their buffers ready");
        } else if (s_.insideStart > 0 && s_.insideStartOnOtherThread) {
            // Many drivers fire their first buffer while start is finishing;
            // the host filled both output halves before start, so nothing is at risk.
            add("callback-before-start", Severity::Note,
                Count(s_.insideStart, "buffer switch", "buffer switches") +
                    " came on the driver's thread while start had not returned (allowed: the host filled both output halves before start)",
                "nothing, if hosts fill both output halves before start");
        } else if (s_.insideStart > 0) {
            add("callback-before-start", Severity::Note,
                Count(s_.insideStart, "buffer switch", "buffer switches") + " came inside start, on the thread that called it (allowed)",
                "nothing, if hosts fill both output halves before start");
        }
        if (s_.afterStop > 0) {
            add("callback-after-stop", Severity::Warning, Count(s_.afterStop, "buffer switch", "buffer switches") + " came after stop returned",
                "stop must wait for the last callback: hosts that dispose of their buffers after stop crash");
        }
        if (s_.indexErrors && Beyond(static_cast<double>(*s_.indexErrors), static_cast<double>(all), FaultShare, FaultAtLeast)) {
            add("index-not-alternating", Severity::Error,
                Count(*s_.indexErrors) + " of " + Count(all) + " buffer switches did not alternate the buffer index 0, 1, 0, 1",
                "pass the half just filled: hosts process the wrong half");
        }
    }

    // Every skip the driver's own position proves, with no floor: one is an
    // audible click. The driver's unless the machine held our own thread
    // back then too: a busy machine holds the driver's back as well.
    void skippedBuffers()
    {
        if (s_.provenSkips == 0)
            return;
        std::string times;
        bool driversOwn = false;
        for (size_t i = 0; i < s_.provenSkipList.size(); ++i) {
            const ProvenSkipFigure& skip = s_.provenSkipList[i];
            driversOwn = driversOwn || !skip.machineStalled;
            if (i < KeptSkipTimes) {
                times += std::string(i ? ", " : "") + Number(skip.atSeconds, 3) + " s" +
                         (skip.buffers > 1 ? " (" + Count(static_cast<uint64_t>(skip.buffers)) + ")" : "") +
                         (skip.machineStalled ? " (the machine stalled then)" : "");
            }
        }
        if (s_.provenSkips > std::min<uint64_t>(s_.provenSkipList.size(), KeptSkipTimes))
            times += " and " + Count(s_.provenSkips - std::min<uint64_t>(s_.provenSkipList.size(), KeptSkipTimes)) + " more times";
        std::string message = Count(s_.provenSkipped, "buffer", "buffers") +
                              " skipped: the driver's sample position advanced two or more buffers between buffer switches in a row, at " +
                              times;
        if (!driversOwn) {
            add("skipped-buffers", Severity::Warning,
                message + "; each time the machine also held back a thread of ours at an audio thread's priority",
                "run again on an idle machine: a skip while the machine stalls may not be the driver's");
            return;
        }
        if (!s_.stallsMeasured)
            message += " (the machine's stalls were not measured)";
        add("skipped-buffers", Severity::Error, message,
            "use a larger buffer, or update the driver: each skipped buffer is an audible click");
    }

    void timing()
    {
        const double lateLimit =
            LateAtLeast + (LateShare + HostLateMargin * s_.hostLateShare.value_or(0)) * static_cast<double>(s_.count);
        if (s_.lateCount && static_cast<double>(*s_.lateCount) > lateLimit) {
            add("late-callbacks", Severity::Warning,
                Count(*s_.lateCount) + " of " + Count(s_.count) + " buffer switches came over " + Number(s_.latePeriods, 1) +
                    " periods after the one before (max " + Number(s_.maxUs.value_or(0)) + " us, period " + Number(s_.nominalUs) +
                    " us" + (s_.latePeriods > 1.5 ? ", bursts allowed for" : "") + ")",
                "use a larger buffer, or update the driver: late callbacks give hosts less time and end in dropouts");
        }
        if (s_.burstSize && *s_.burstSize > 1 && s_.burstIntervalUs) {
            // A buffer waits up to the interval less one period for its burst, each way.
            const double costUs = std::max(0.0, *s_.burstIntervalUs - s_.nominalUs);
            add("bursts", Severity::Note,
                "the driver calls back " + Count(*s_.burstSize) + " buffers back to back every " + Number(*s_.burstIntervalUs / 1000, 2) +
                    " ms (" + Number(*s_.burstIntervalUs / s_.nominalUs, 1) + " periods): a host sees up to " + Number(costUs / 1000, 2) +
                    " ms (" + Number(costUs / s_.nominalUs * buffer()) + " frames) more latency each way than the buffer of " +
                    Number(buffer()) + " frames",
                "nothing, if its reported latencies include that; otherwise hosts that trust them misalign what they record by as much");
        }
        if (s_.ppm && std::fabs(*s_.ppm) > ClockPpm) {
            const double uncertainty = s_.ppmUncertainty.value_or(0);
            std::string message = "the driver delivers " + Number(*s_.measuredRate, 1) + " frames per second by the host's clock (" +
                                  Number(*s_.ppm, 0) + " ppm, within " + Number(uncertainty, 0) + ", against " +
                                  Number(s_.settings.sampleRate) + " Hz)";
            if (s_.driverPpm)
                message += "; by its own time info " + Number(*s_.driverPpm, 0) + " ppm";
            if (std::fabs(*s_.ppm) - uncertainty > ClockPpm) {
                add("clock-off", Severity::Warning, message,
                    "check the clock source and the rate of the clock master: recordings play at the wrong speed");
            } else {
                add("clock-uncertain", Severity::Note, message + ": too short a run, or too late stamps, to tell a clock at another rate",
                    "run longer (--seconds) to measure the clock");
            }
        }
    }

    void position()
    {
        const auto steps = static_cast<double>(s_.positionSteps);
        if (s_.stuck && Beyond(static_cast<double>(*s_.stuck), steps, FaultShare, FaultAtLeast)) {
            add("sample-position-stuck", Severity::Warning,
                "the sample position, flagged valid, did not advance in " + Count(*s_.stuck) + " of " + Count(s_.positionSteps) + " steps",
                "count the frames since start, or clear the position-valid flag");
        }
        if (s_.jumps && s_.backwards &&
            Beyond(static_cast<double>(*s_.jumps + *s_.backwards), steps, FaultShare, FaultAtLeast)) {
            add("sample-position-jumps", Severity::Warning,
                "the sample position jumped in " + Count(*s_.jumps) + " and ran backwards in " + Count(*s_.backwards) + " of " +
                    Count(s_.positionSteps) + " steps (it should advance one buffer per buffer switch)",
                "advance the position by the frames of each buffer");
        }
        if (s_.halvesSwapped &&
            Beyond(static_cast<double>(*s_.halvesSwapped), static_cast<double>(s_.positionValues), FaultShare, FaultAtLeast)) {
            add("position-halves-swapped", Severity::Error,
                Count(*s_.halvesSwapped) + " of " + Count(s_.positionValues) +
                    " sample positions or system times only make sense with their 32-bit halves swapped",
                "write the high 32 bits first, then the low");
        }
        if (Beyond(static_cast<double>(s_.flagsMissing), static_cast<double>(s_.timeInfo), FaultShare, FaultAtLeast)) {
            add("time-info-flags", Severity::Warning,
                Count(s_.flagsMissing) + " of " + Count(s_.timeInfo) +
                    " time-info callbacks did not flag both system time (0x1) and sample position (0x2) valid",
                "fill both and set their flags in every time-info callback");
        }
    }

    void messages()
    {
        if (s_.resetRequests > 0) {
            std::string when = s_.firstResetSeconds ? ", the first " + Number(*s_.firstResetSeconds, 3) + " s after start" : "";
            add("reset-requested", Severity::Warning, "the driver asked for a reset " + Count(s_.resetRequests, "time", "times") + when,
                "find what makes the driver ask (a setting changed in its panel, a device reconnected); hosts stop and rebuild each time");
        }
        if (s_.rateChanges > 0) {
            add("rate-change-notice", Severity::Warning,
                "the driver called sampleRateDidChange " + Count(s_.rateChanges, "time", "times") + " while running (last rate " +
                    RateText(s_.lastRateChange) + ")",
                "notify only real changes of the rate");
        }
    }

    void latencies()
    {
        struct Reading {
            const char* when;
            std::optional<Latencies> latencies;
        };
        std::vector<Reading> readings = {{"after createBuffers", s_.afterBuffers}, {"after outputReady", s_.afterOutputReady}};
        for (const std::optional<Latencies>& change : s_.changes)
            readings.push_back({"after a latencies-changed message", change});
        for (const Reading& reading : readings) {
            if (!reading.latencies || (reading.latencies->input >= buffer() && reading.latencies->output >= buffer()))
                continue;
            add("latency-below-buffer", Severity::Error,
                std::string("getLatencies ") + reading.when + " answered " + LatencyText(*reading.latencies) +
                    ", below the buffer of " + std::to_string(s_.settings.bufferSize) + " frames, which no driver can deliver",
                "report the real latencies, buffer included: hosts misalign what they record");
            break;
        }
    }

    void ending()
    {
        if (s_.stopHung)
            add("stop-hung", Severity::Error, "stop did not return", "update the driver: hosts hang when they stop");
        if (s_.rateNotRestored) {
            add("rate-not-restored", Severity::Warning,
                "setting the rate back to " + RateText(s_.originalRate) + " Hz after the run was refused",
                "set the rate in the driver's panel");
        }
        if (!s_.refusedWhileRunning.empty()) {
            std::string calls;
            for (size_t i = 0; i < s_.refusedWhileRunning.size(); ++i) {
                if (i == 4) {
                    calls += " and " + std::to_string(s_.refusedWhileRunning.size() - i) + " more";
                    break;
                }
                const RefusedCall& call = s_.refusedWhileRunning[i];
                const std::string name = AsioErrorName(call.result);
                calls += (i ? ", " : "") + call.call + " (" + (name == "unknown" ? std::to_string(call.result) : name) + ")";
            }
            add("refused-while-running", Severity::Warning, "refused while running: " + calls,
                "answer while running as when stopped: hosts ask during playback");
        }
    }

    const StreamSummary& s_;
    std::vector<Finding> findings_;
};

}  // namespace

std::vector<Finding> StreamFindings(const StreamSummary& summary)
{
    return Judge(summary).run();
}
