// The stream run's summary and findings, from synthetic runs: each driver
// fault gives its finding and no other, a clean driver none even under load,
// and the figures are what the sequence holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "stream/StreamFindings.h"
#include "stream/Summariser.h"
#include "tests/unit/StreamSequence.h"

namespace {

struct Judged {
    StreamSummary summary;
    std::vector<Finding> findings;

    std::set<std::string> codes() const
    {
        std::set<std::string> codes;
        for (const Finding& finding : findings)
            codes.insert(finding.code);
        return codes;
    }

    std::string listing() const
    {
        std::string text;
        for (const Finding& finding : findings)
            text += std::string(SeverityName(finding.severity)) + " " + finding.code + ": " + finding.message + "\n";
        return text;
    }
};

// An edit changes an event on its way to the summary, or drops it (false);
// then the runner's facts may be changed, and more told before the end.
using EventEdit = std::function<bool(StreamEvent&)>;
using FactsEdit = std::function<void(RunFacts&)>;
using BeforeEnd = std::function<void(Summariser&)>;

Judged Summarise(const StreamProfile& profile, const EventEdit& edit = {}, const FactsEdit& change = {},
                 const BeforeEnd& beforeEnd = {})
{
    Summariser summariser(SettingsOf(profile));
    StreamPlay play;
    play.event = [&](const StreamEvent& event) {
        StreamEvent edited = event;
        if (!edit || edit(edited))
            summariser.add(edited);
    };
    play.poll = [&](const PositionPoll& poll) { summariser.add(poll); };
    RunFacts facts = PlayRun(profile, play);
    if (change)
        change(facts);
    if (beforeEnd)
        beforeEnd(summariser);
    Judged run;
    run.summary = summariser.finish(facts);
    run.findings = StreamFindings(run.summary);
    return run;
}

std::string Number(double value, int decimals = 0)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

StreamProfile Loaded(StreamProfile profile)
{
    // A busy two-core machine: now and then a stamp late by a few ms, the
    // callbacks held up behind it coming right after.
    profile.noiseMicros = 150;
    profile.lateShare = 0.004;
    profile.lateMinMs = 1;
    profile.lateMaxMs = 6;
    return profile;
}

struct ProfileCase {
    const char* name;
    StreamProfile profile;
    std::set<std::string> codes;
};

std::vector<ProfileCase> ProfileCases()
{
    std::vector<ProfileCase> cases;
    auto with = [](auto change) {
        StreamProfile profile;
        change(profile);
        return profile;
    };
    cases.push_back({"clean", {}, {}});
    cases.push_back({"clean plain", with([](StreamProfile& p) { p.timeInfo = false; }), {}});
    cases.push_back({"clean loaded", Loaded({}), {}});
    cases.push_back({"clean loaded, 32 frames", Loaded(with([](StreamProfile& p) {
                         p.bufferSize = 32;
                         p.afterBuffers = Latencies{32, 64};
                     })), {}});
    cases.push_back({"clean loaded, plain, 64 frames at 96 kHz", Loaded(with([](StreamProfile& p) {
                         p.bufferSize = 64;
                         p.sampleRate = 96000;
                         p.timeInfo = false;
                         p.afterBuffers = Latencies{64, 128};
                     })), {}});
    cases.push_back({"clean, slow clock within a crystal's error", with([](StreamProfile& p) { p.clockError = -0.0002; }), {}});
    cases.push_back({"jitter", with([](StreamProfile& p) { p.jitterPeriods = 0.9; }), {"late-callbacks"}});
    cases.push_back({"jitter, plain", with([](StreamProfile& p) {
                         p.jitterPeriods = 0.9;
                         p.timeInfo = false;
                     }), {"late-callbacks"}});
    cases.push_back({"a skipped buffer every 20", with([](StreamProfile& p) { p.skipEvery = 20; }),
                     {"missing-callbacks", "skipped-buffers"}});
    cases.push_back({"a skipped buffer every 20, plain, loaded", Loaded(with([](StreamProfile& p) {
                         p.skipEvery = 20;
                         p.timeInfo = false;
                     })), {"missing-callbacks"}});
    cases.push_back({"a skipped buffer every 3", with([](StreamProfile& p) { p.skipEvery = 3; }),
                     {"missing-callbacks", "skipped-buffers"}});
    cases.push_back({"clock 0.5 % fast", with([](StreamProfile& p) { p.clockError = 0.005; }), {"clock-off"}});
    cases.push_back({"clock 0.5 % slow, plain, loaded", Loaded(with([](StreamProfile& p) {
                         p.clockError = -0.005;
                         p.timeInfo = false;
                     })), {"clock-off"}});
    cases.push_back({"position stuck at 0", with([](StreamProfile& p) { p.position = StreamProfile::Position::StuckAtZero; }),
                     {"sample-position-stuck"}});
    // Plain: the polls alone show it, at the run's own cadence.
    cases.push_back({"position stuck at 0, plain", with([](StreamProfile& p) {
                         p.position = StreamProfile::Position::StuckAtZero;
                         p.timeInfo = false;
                     }), {"sample-position-stuck"}});
    cases.push_back({"halves swapped", with([](StreamProfile& p) { p.position = StreamProfile::Position::HalvesSwapped; }),
                     {"position-halves-swapped"}});
    cases.push_back({"time info not agreed", with([](StreamProfile& p) { p.agreed = false; }), {"unexpected-time-info"}});
    cases.push_back({"time info without valid flags", with([](StreamProfile& p) { p.flagsValid = false; }), {"time-info-flags"}});
    cases.push_back({"one callback inside start", with([](StreamProfile& p) { p.insideStart = 1; }), {"callback-before-start"}});
    cases.push_back({"one callback after stop", with([](StreamProfile& p) { p.afterStop = 1; }), {"callback-after-stop"}});
    cases.push_back({"reset request after 1 s", with([](StreamProfile& p) { p.resetAt = 1; }), {"reset-requested"}});
    cases.push_back({"no callbacks", with([](StreamProfile& p) { p.callbacks = false; }), {"no-callbacks"}});
    cases.push_back({"latencies short", with([](StreamProfile& p) { p.afterBuffers = Latencies{64, 64}; }),
                     {"latency-below-buffer"}});
    return cases;
}

TEST(StreamFindingsTest, EachProfileGivesItsFindingAndNoOther)
{
    for (const ProfileCase& c : ProfileCases()) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            StreamProfile profile = c.profile;
            profile.seed = seed;
            const Judged run = Summarise(profile);
            EXPECT_EQ(run.codes(), c.codes) << c.name << " (seed " << seed << ")\n" << run.listing();
        }
    }
}

TEST(StreamFindingsTest, SeverityOfACallbackBeforeStartFollowsWhenAndWhere)
{
    StreamProfile profile;
    profile.insideStart = 1;
    const auto severity = [](const Judged& run) {
        EXPECT_EQ(run.codes(), std::set<std::string>{"callback-before-start"}) << run.listing();
        return run.findings.empty() ? Severity::Error : run.findings[0].severity;
    };
    // Inside start is allowed, on its caller's thread or on the driver's own:
    // the host filled both output halves before start. A note.
    EXPECT_EQ(severity(Summarise(profile)), Severity::Note);

    // The same callback seen as on the driver's thread, or before start was called.
    for (const auto& [phase, thread, expected] : {std::tuple{HostPhase::Starting, DriverThread, Severity::Note},
                                                  std::tuple{HostPhase::BeforeStart, StartThread, Severity::Error}}) {
        const Judged run = Summarise(profile, [phase = phase, thread = thread](StreamEvent& event) {
            if (event.phase == HostPhase::Starting) {
                event.phase = phase;
                event.threadId = thread;
            }
            return true;
        });
        EXPECT_EQ(severity(run), expected);
    }
}

// What only the runner knows, each on a clean run.
TEST(StreamFindingsTest, TheRunnersFactsGiveTheirFindings)
{
    struct Case {
        const char* code;
        FactsEdit change;
    };
    const Case cases[] = {
        {"stop-hung", [](RunFacts& f) { f.stopHung = true; f.marks.stopReturned.reset(); }},
        {"rate-not-restored", [](RunFacts& f) { f.rateNotRestored = true; f.originalRate = 44100; }},
        {"refused-while-running", [](RunFacts& f) { f.refusedWhileRunning = {{"canSampleRate(48000)", -1000}}; }},
        {"latency-below-buffer", [](RunFacts& f) { f.afterOutputReady = Latencies{256, 100}; }},
    };
    for (const Case& c : cases) {
        const Judged run = Summarise(StreamProfile{}, {}, c.change);
        EXPECT_EQ(run.codes(), std::set<std::string>{c.code}) << run.listing();
    }
}

// On a machine busy enough to wake a thread of ours late as often, late
// callbacks are the machine's; beyond that share they are the driver's.
TEST(StreamFindingsTest, WhatABusyMachineMakesLateIsNotTheDrivers)
{
    StreamProfile busy;
    busy.lateShare = 0.04;
    busy.lateMinMs = 3;
    busy.lateMaxMs = 8;
    const auto late = [](const StreamProfile& profile, std::optional<double> hostShare) {
        return Summarise(profile, {}, [hostShare](RunFacts& f) { f.hostLateShare = hostShare; }).codes();
    };
    EXPECT_EQ(late(busy, std::nullopt), std::set<std::string>{"late-callbacks"});
    EXPECT_EQ(late(busy, 0.04), std::set<std::string>{});
    StreamProfile jitter;
    jitter.jitterPeriods = 0.9;
    EXPECT_EQ(late(jitter, 0.02), std::set<std::string>{"late-callbacks"});
}

TEST(StreamFindingsTest, ALatencyChangeBelowTheBufferIsFound)
{
    const Judged run = Summarise(StreamProfile{}, {}, {}, [](Summariser& summariser) {
        summariser.latenciesChanged(Latencies{300, 600});
        summariser.latenciesChanged(std::nullopt);
        summariser.latenciesChanged(Latencies{300, 12});
    });
    EXPECT_EQ(run.codes(), std::set<std::string>{"latency-below-buffer"}) << run.listing();
    EXPECT_NE(run.findings[0].message.find("output 12"), std::string::npos) << run.findings[0].message;
    EXPECT_EQ(run.summary.changeCount, 3u);
    ASSERT_EQ(run.summary.changes.size(), 3u);
    EXPECT_FALSE(run.summary.changes[1]);
}

TEST(StreamFindingsTest, ARateChangeNoticeWhileRunningIsFound)
{
    // Any double a driver passes is told as what it is.
    for (const auto& [rate, said] : {std::pair{48000.0, "last rate 48000.0"}, std::pair{std::nan(""), "last rate NaN"},
                                     std::pair{-HUGE_VAL, "last rate -Infinity"}}) {
        const Judged run = Summarise(StreamProfile{}, {}, {}, [rate = rate](Summariser& summariser) {
            StreamEvent notice;
            notice.kind = CallbackKind::SampleRateDidChange;
            notice.phase = HostPhase::Running;
            notice.rate = rate;
            summariser.add(notice);
        });
        EXPECT_EQ(run.codes(), std::set<std::string>{"rate-change-notice"}) << run.listing();
        EXPECT_EQ(run.summary.rateChanges, 1u);
        ASSERT_FALSE(run.findings.empty());
        EXPECT_NE(run.findings[0].message.find(said), std::string::npos) << run.findings[0].message;
    }
}

TEST(StreamSummaryTest, FiguresOfACleanRun)
{
    StreamProfile profile;
    profile.noiseMicros = 0;
    profile.pollEvery = 0.01;
    const Judged run = Summarise(profile);
    const StreamSummary& s = run.summary;
    const double period = 256 / 48.0 * 1000;  // us
    ASSERT_TRUE(s.expected);
    EXPECT_NEAR(*s.expected, 5 * 48000 / 256.0, 1e-6);
    EXPECT_LE(std::llabs(static_cast<long long>(s.count) - std::llround(*s.expected)), 1);
    EXPECT_EQ(s.variant, "time-info");
    EXPECT_EQ(s.beforeStartCalled + s.insideStart + s.afterStop, 0u);
    EXPECT_EQ(s.indexErrors, 0u);
    EXPECT_EQ(s.threads, 1u);
    EXPECT_EQ(s.skipped, 0u);
    EXPECT_EQ(s.missing, 0);
    EXPECT_DOUBLE_EQ(s.nominalUs, period);
    // Stamps on whole nanoseconds of a period that is not one: within a bin.
    EXPECT_NEAR(*s.medianUs, period, period / 1000);
    EXPECT_NEAR(*s.p99Us, period, period / 1000);
    EXPECT_NEAR(*s.maxUs, period, 0.01);
    EXPECT_EQ(s.lateCount, 0u);
    EXPECT_NEAR(*s.ppm, 0, 1);
    // The driver's system time has a resolution of 1 ms.
    EXPECT_NEAR(*s.driverPpm, 0, 200);
    // Every callback step, and every poll but those within one buffer.
    EXPECT_EQ(s.advancing, s.positionSteps);
    EXPECT_GE(s.positionSteps, s.count - 1);
    EXPECT_EQ(s.stuck, 0u);
    EXPECT_EQ(s.jumps, 0u);
    EXPECT_EQ(s.backwards, 0u);
    EXPECT_EQ(s.halvesSwapped, 0u);
    EXPECT_EQ(s.pollAfterStop, -996);
    EXPECT_TRUE(s.timeInfoAgreed);
    // Buffer 1 ends a period after buffer 0, half a millisecond into start.
    ASSERT_TRUE(s.firstAfterMs);
    EXPECT_NEAR(*s.firstAfterMs, 256 / 48.0 - 0.5, 0.001);
    EXPECT_EQ(s.burstSize, 1u);
    EXPECT_NEAR(*s.burstIntervalUs, period, period / 1000);
    EXPECT_LT(*s.ppmUncertainty, 5);
}

TEST(StreamSummaryTest, SkippedBuffersAreCountedAsMissingNotLate)
{
    for (bool loaded : {false, true}) {
        StreamProfile profile;
        profile.skipEvery = 10;
        profile.timeInfo = false;
        if (loaded)
            profile = Loaded(profile);
        const Judged run = Summarise(profile);
        const StreamSummary& s = run.summary;
        // Buffers 1 to 937 end while running (buffer 0 inside start); every
        // tenth, from 9 on, gets no callback. The last 32 periods' skips are
        // undecided between others, but missing from the count.
        EXPECT_EQ(s.missing, 93) << loaded;
        EXPECT_GE(s.skipped, 93u - 4) << loaded;
        EXPECT_LE(s.skipped, 93u) << loaded;
        EXPECT_EQ(s.indexErrors, 0u) << loaded;
        EXPECT_NEAR(*s.ppm, 0, 50) << "skipped buffers are frames the clock delivered; " << loaded;
        EXPECT_NEAR(*s.maxUs, 2 * 256 / 48.0 * 1000, loaded ? 6000 : 30);
        if (!loaded) {
            EXPECT_EQ(s.lateCount, 0u);
        }
    }
}

TEST(StreamSummaryTest, LateCallbacksAreListedInSecondsSinceStart)
{
    // One callback held up by 12 ms at 2 s, the ones due meanwhile right after it.
    StreamProfile profile;
    profile.noiseMicros = 0;
    int64_t heldUntil = 0;
    int held = 0;
    const Judged run = Summarise(profile, [&](StreamEvent& event) {
        if (IsBufferSwitch(event) && heldUntil == 0 && event.hostNanos >= 7000000000)
            heldUntil = event.hostNanos + 12000000;
        if (IsBufferSwitch(event) && event.hostNanos < heldUntil)
            event.hostNanos = heldUntil + 10000 * held++;
        return true;
    });
    const StreamSummary& s = run.summary;
    EXPECT_EQ(held, 3);
    ASSERT_EQ(s.lateCount, 1u);
    ASSERT_EQ(s.late.size(), 1u);
    EXPECT_NEAR(s.late[0], 2.012 + 256 / 48000.0 / 2, 256 / 48000.0 / 2);
    EXPECT_EQ(s.skipped, 0u);
    EXPECT_EQ(s.missing, 0);
    EXPECT_EQ(s.advancing, s.positionSteps);
    EXPECT_NEAR(*s.maxUs, 12000 + 256 / 48.0 * 1000, 1);
    EXPECT_TRUE(run.findings.empty()) << run.listing();
}

// A dropped event is never a missing callback: the ring's drops are counted
// as if they came, and nothing is judged across them.
TEST(StreamSummaryTest, EventsOurRingDroppedAreNotTheDrivers)
{
    StreamProfile profile;
    profile.noiseMicros = 0;
    uint32_t dropped = 0;
    int switches = 0;
    const Judged run = Summarise(profile, [&](StreamEvent& event) {
        if (IsBufferSwitch(event) && ++switches >= 300 && switches < 400) {
            ++dropped;
            return false;
        }
        event.droppedBefore = dropped;
        return true;
    });
    EXPECT_EQ(run.summary.dropped, 100u);
    EXPECT_EQ(run.summary.indexErrors, 0u);
    EXPECT_EQ(run.summary.lateCount, 0u);
    EXPECT_EQ(run.summary.jumps, 0u);
    EXPECT_EQ(run.summary.missing, 0);
    EXPECT_TRUE(run.findings.empty()) << run.listing();
}

TEST(StreamSummaryTest, IndexThatDoesNotAlternate)
{
    const Judged run = Summarise(StreamProfile{}, [](StreamEvent& event) {
        if (IsBufferSwitch(event))
            event.index = 0;
        return true;
    });
    EXPECT_EQ(run.codes(), std::set<std::string>{"index-not-alternating"}) << run.listing();
    EXPECT_EQ(*run.summary.indexErrors, run.summary.count - 1);
}

// Skips the driver's position proves, whose callbacks came early enough
// that the times alone are no proof: the index repeats across them, as it
// should, and not a fault; they are missing callbacks, and the clock, whose
// buffers they number, is not off.
TEST(StreamSummaryTest, SkipsOnlyThePositionShowsAreMissingAndNoIndexFault)
{
    for (const double early : {0.3, 0.4, 0.45, 0.5, -0.3, -0.4, -0.45, -0.5}) {
        StreamProfile profile;
        profile.skipEvery = 20;
        const double period = profile.bufferSize * 1e9 / profile.sampleRate;
        uint64_t last = 0;
        const Judged run = Summarise(profile, [&](StreamEvent& event) {
            if (event.kind != CallbackKind::BufferSwitchTimeInfo || event.phase != HostPhase::Running)
                return true;
            const uint64_t position = (uint64_t{event.time.samplePosition.hi} << 32) | event.time.samplePosition.lo;
            if (early > 0 && last != 0 && position - last == 2 * static_cast<uint64_t>(profile.bufferSize))
                event.hostNanos -= static_cast<int64_t>(early * period);
            if (early < 0 && position / profile.bufferSize % 20 == 18)
                event.hostNanos -= static_cast<int64_t>(early * period);
            last = position;
            return true;
        });
        EXPECT_GT(run.summary.provenSkips, 0u) << early << "\n" << run.listing();
        EXPECT_EQ(run.summary.indexErrors.value_or(0), 0u) << early << "\n" << run.listing();
        const std::set<std::string> codes = run.codes();
        EXPECT_TRUE(codes.count("missing-callbacks") && codes.count("skipped-buffers") && !codes.count("index-not-alternating") &&
                    !codes.count("clock-off"))
            << early << "\n" << run.listing();
        ASSERT_TRUE(run.summary.ppm) << early;
        EXPECT_LT(std::fabs(*run.summary.ppm), 200) << early << "\n" << run.listing();
    }
}

TEST(StreamSummaryTest, PositionThatJumpsOrRunsBack)
{
    for (int64_t offset : {int64_t{100}, int64_t{-3 * 256}}) {
        StreamProfile profile;
        profile.pollEvery = 0;
        int switches = 0;
        // Every tenth callback's position is off, the next ones right again.
        const Judged run = Summarise(profile, [&](StreamEvent& event) {
            if (event.kind == CallbackKind::BufferSwitchTimeInfo && ++switches % 10 == 0)
                event.time.samplePosition.lo = static_cast<uint32_t>(event.time.samplePosition.lo + offset);
            return true;
        });
        EXPECT_EQ(run.codes(), std::set<std::string>{"sample-position-jumps"}) << offset << "\n" << run.listing();
        if (offset > 0) {
            EXPECT_NEAR(static_cast<double>(*run.summary.jumps), 2.0 * run.summary.count / 10, 2);
        } else {
            EXPECT_NEAR(static_cast<double>(*run.summary.backwards), run.summary.count / 10.0, 1);
        }
    }
}

// One period with no callback: the driver's position then advances two
// buffers in one, which proves the skip though it is under the floor of
// missing-callbacks. Reported with its time; an error, unless the machine
// held our own thread back then too.
TEST(StreamFindingsTest, ASkipTheDriversPositionProvesIsReportedWithItsTime)
{
    struct Case {
        const char* what;
        std::vector<Stall> stalls;
        bool full;
        Severity severity;
    };
    constexpr int64_t Ms = 1000000;
    const Case cases[] = {
        {"the machine did not stall", {}, false, Severity::Error},
        {"stalls before and after", {{-200 * Ms, -197 * Ms}, {900 * Ms, 903 * Ms}}, false, Severity::Error},
        {"the machine stalled then", {{-200 * Ms, -197 * Ms}, {-1 * Ms, 3 * Ms}}, false, Severity::Warning},
        {"the probe's list full before then", {{-200 * Ms, -197 * Ms}}, true, Severity::Warning},
    };
    for (const Case& c : cases) {
        StreamProfile profile;
        int switches = 0;
        int64_t dropped = 0;
        int64_t after = 0;
        const Judged run = Summarise(
            profile,
            [&](StreamEvent& event) {
                if (event.kind != CallbackKind::BufferSwitchTimeInfo || event.phase != HostPhase::Running)
                    return true;
                ++switches;
                if (switches == 100)
                    dropped = event.hostNanos;
                if (switches == 101)
                    after = event.hostNanos;
                return switches != 100;
            },
            [&](RunFacts& facts) {
                facts.hostLateShare = 0.0;
                // Times relative to the skipped callback's.
                for (const Stall& stall : c.stalls)
                    facts.stalls.push_back({dropped + stall.fromNanos, dropped + stall.toNanos});
                facts.stallsFull = c.full;
            });
        EXPECT_EQ(run.codes(), std::set<std::string>{"skipped-buffers"}) << c.what << "\n" << run.listing();
        ASSERT_EQ(run.findings.size(), 1u) << c.what;
        EXPECT_EQ(run.findings[0].severity, c.severity) << c.what;
        const double at = static_cast<double>(after - *PlayRun(profile, {[](const StreamEvent&) {}}).marks.startCalled) / 1e9;
        char time[32];
        std::snprintf(time, sizeof time, "at %.3f s", at);
        EXPECT_NE(run.findings[0].message.find(time), std::string::npos) << c.what << ": " << run.findings[0].message;
        EXPECT_EQ(run.summary.provenSkipped, 1u) << c.what;
        ASSERT_EQ(run.summary.provenSkipList.size(), 1u) << c.what;
        EXPECT_NEAR(run.summary.provenSkipList[0].atSeconds, at, 1e-9) << c.what;
        EXPECT_EQ(run.summary.provenSkipList[0].machineStalled, c.severity != Severity::Error) << c.what;
    }
}

// Late, jittery or bunched callbacks each advance the position one buffer:
// no skip is proven, whatever the gaps.
TEST(StreamFindingsTest, AnHonestDriverWithJitterProvesNoSkip)
{
    for (const double jitter : {0.5, 0.9, 1.8}) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            StreamProfile profile = Loaded({});
            profile.jitterPeriods = jitter;
            profile.seed = seed;
            const Judged run = Summarise(profile);
            EXPECT_EQ(run.summary.provenSkips, 0u) << jitter << " " << seed;
            EXPECT_FALSE(run.codes().count("skipped-buffers")) << jitter << " " << seed << "\n" << run.listing();
        }
    }
}

// A hardware counter need not restart at start: honest positions starting
// anywhere, also crossing 2^32 during the run, step by one buffer; with the
// halves exchanged they are found swapped, and no step jumps, whatever the start.
TEST(StreamSummaryTest, HalvesSwappedWhereverThePositionStarts)
{
    constexpr uint64_t Two32 = uint64_t{1} << 32;
    for (const uint64_t start : {uint64_t{0}, Two32 - 100 * 256 - 7, Two32 + 3, uint64_t{1} << 63, (uint64_t{1} << 63) - 50 * 256,
                                 uint64_t{0x123456789ABCull}, ~uint64_t{0} - 100 * 256}) {
        for (const bool swapped : {false, true}) {
            StreamProfile profile;
            profile.positionStart = start;
            profile.position = swapped ? StreamProfile::Position::HalvesSwapped : StreamProfile::Position::Right;
            const Judged run = Summarise(profile);
            const std::set<std::string> expected =
                swapped ? std::set<std::string>{"position-halves-swapped"} : std::set<std::string>{};
            EXPECT_EQ(run.codes(), expected) << start << (swapped ? " swapped\n" : "\n") << run.listing();
            EXPECT_EQ(run.summary.jumps, 0u) << start;
            EXPECT_EQ(run.summary.backwards, 0u) << start;
            EXPECT_EQ(run.summary.stuck, 0u) << start;
            ASSERT_TRUE(run.summary.halvesSwapped) << start;
            if (swapped) {
                EXPECT_GT(*run.summary.halvesSwapped, run.summary.positionValues * 9 / 10) << start;
            } else {
                EXPECT_EQ(*run.summary.halvesSwapped, 0u) << start;
            }
            ASSERT_TRUE(run.summary.driverPpm) << start;
            EXPECT_NEAR(*run.summary.driverPpm, 0, 50) << start;
        }
    }
}

// Least squares errs by thousands of ppm when the late stamps gather (a load
// that starts mid-run); the lower envelope stays within 50 ppm.
TEST(StreamClockTest, RobustFitHoldsWhereLeastSquaresFails)
{
    StreamProfile profile;
    profile.timeInfo = false;
    profile.clockError = 0.005;
    profile.noiseMicros = 50;
    profile.lateShare = 0.5;
    profile.lateFrom = 3.5;
    profile.lateMinMs = 4;
    profile.lateMaxMs = 20;
    for (uint32_t seed : {1u, 2u, 3u}) {
        profile.seed = seed;
        Summariser summariser(SettingsOf(profile));
        std::vector<double> stamps;
        StreamPlay play;
        play.event = [&](const StreamEvent& event) {
            if (IsBufferSwitch(event) && event.phase == HostPhase::Running)
                stamps.push_back(static_cast<double>(event.hostNanos));
            summariser.add(event);
        };
        const RunFacts facts = PlayRun(profile, play);
        const StreamSummary s = summariser.finish(facts);

        double meanN = 0, meanT = 0;
        for (size_t i = 0; i < stamps.size(); ++i) {
            meanN += static_cast<double>(i);
            meanT += stamps[i];
        }
        meanN /= static_cast<double>(stamps.size());
        meanT /= static_cast<double>(stamps.size());
        double covariance = 0, variance = 0;
        for (size_t i = 0; i < stamps.size(); ++i) {
            covariance += (static_cast<double>(i) - meanN) * (stamps[i] - meanT);
            variance += (static_cast<double>(i) - meanN) * (static_cast<double>(i) - meanN);
        }
        const double leastSquaresRate = 256e9 / (covariance / variance);
        const double truePpm = 5000;
        EXPECT_GT(std::fabs((leastSquaresRate / 48000 - 1) * 1e6 - truePpm), 1000) << "seed " << seed;
        ASSERT_TRUE(s.ppm);
        EXPECT_NEAR(*s.ppm, truePpm, 50) << "seed " << seed;
        EXPECT_EQ(s.skipped, 0u) << "seed " << seed;
    }
}

// A late first callback (a clock locking, a USB device starting its
// stream) costs no buffer: the schedule starts with it, and only gaps
// inside the run are missing callbacks. It must not hide a real skip later.
TEST(StreamCadenceTest, ALateFirstCallbackIsNoMissingCallback)
{
    struct Case {
        double seconds;
        double firstAfterMs;
        int skipEvery;
        std::set<std::string> codes;
    };
    const Case cases[] = {
        {0.5, 60, 0, {"first-callback-late"}},
        {5, 120, 0, {"first-callback-late"}},
        {5, 120, 20, {"first-callback-late", "missing-callbacks", "skipped-buffers"}},
        {5, 10, 0, {}},
    };
    for (const Case& c : cases) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            StreamProfile profile;
            profile.seconds = c.seconds;
            profile.firstAfterMs = c.firstAfterMs;
            profile.skipEvery = c.skipEvery;
            profile.seed = seed;
            const Judged run = Summarise(profile);
            const std::string what = Number(c.seconds) + " s, first after " + Number(c.firstAfterMs) + " ms, skip every " +
                                     std::to_string(c.skipEvery) + ", seed " + std::to_string(seed);
            EXPECT_EQ(run.codes(), c.codes) << what << "\n" << run.listing();
            ASSERT_TRUE(run.summary.missing) << what;
            if (c.skipEvery == 0) {
                EXPECT_LE(*run.summary.missing, 1) << what;
            } else {
                EXPECT_NEAR(static_cast<double>(*run.summary.missing), static_cast<double>(run.summary.count) / (c.skipEvery - 1), 3)
                    << what;
            }

        }
    }
}

// The clock fit and the skip detection are apart: callbacks each delayed at
// random by up to two periods on an exact clock are no skip and no clock
// off, seed after seed; nor is a short run with a few ms of delivery jitter.
TEST(StreamCadenceTest, JitterOnAnExactClockIsNoSkipNorClockOff)
{
    struct Case {
        double seconds;
        double jitterPeriods;
        double noiseMicros;
        double tickMicros = 0;
        int32_t frames = 256;
    };
    // And a driver woken by a 1 ms timer: gaps of 5 and 6 ms for a period of
    // 5.33, and of 1 and 2 ms for one of 1.33 (64 frames); Wine's timer
    // wakes about 1.15 ms after it is asked, so gaps of 1.15 and 2.3 ms.
    // Half a second of a USB-like driver, its stamps late by up to 2 or 3 ms
    // on such ticks: the floor under them wanders from window to window.
    const Case cases[] = {{5, 1.5, 20},          {5, 2, 20},           {0.5, 0, 1000},      {0.5, 0, 1500},
                          {0.5, 0, 2000},        {5, 0, 20, 1000},     {2, 0, 300, 1000},   {3, 0, 20, 1000, 64},
                          {3, 0, 20, 1150, 64},  {0.5, 0, 2000, 1000}, {0.5, 0, 2000, 1150}, {0.5, 0, 3000, 1150},
                          {0.5, 0.3, 1000},      {0.5, 0.4, 2000, 1150}};
    for (const Case& c : cases) {
        for (uint32_t seed = 1; seed <= 200; ++seed) {
            StreamProfile profile;
            profile.bufferSize = c.frames;
            profile.seconds = c.seconds;
            profile.jitterPeriods = c.jitterPeriods;
            profile.noiseMicros = c.noiseMicros;
            profile.tickMicros = c.tickMicros;
            profile.timeInfo = seed % 2 == 0;
            profile.seed = seed;
            const Judged run = Summarise(profile);
            const std::string what = Number(c.seconds, 1) + " s, jitter " + Number(c.jitterPeriods, 1) + " periods, noise " +
                                     Number(c.noiseMicros) + " us, tick " + Number(c.tickMicros) + " us, " + std::to_string(c.frames) +
                                     " frames, seed " + std::to_string(seed);
            EXPECT_EQ(run.summary.skipped, 0u) << what;
            const std::set<std::string> codes = run.codes();
            EXPECT_FALSE(codes.count("clock-off") || codes.count("missing-callbacks")) << what << "\n" << run.listing();

        }
    }
}

// The bound that keeps jitter from being a clock off still lets a clock
// at another rate through: half a second is enough for 0.5 %, also on a
// loaded machine with large buffers over 5 s.
TEST(StreamClockTest, AClockAtAnotherRateIsFoundSeedAfterSeed)
{
    struct Case {
        double seconds;
        double clockError;
        int32_t frames;
        bool loaded;
    };
    const Case cases[] = {{0.5, 0.005, 256, false}, {0.5, -0.005, 256, false}, {5, 0.005, 1024, true}, {5, -0.088, 256, true}};
    for (const Case& c : cases) {
        for (uint32_t seed = 1; seed <= 50; ++seed) {
            StreamProfile profile;
            profile.seconds = c.seconds;
            profile.clockError = c.clockError;
            profile.bufferSize = c.frames;
            profile.afterBuffers = Latencies{c.frames, 2 * c.frames};
            profile.seed = seed;
            if (c.loaded)
                profile = Loaded(profile);
            const Judged run = Summarise(profile);
            EXPECT_TRUE(run.codes().count("clock-off"))
                << Number(c.clockError * 100, 1) << " %, " << Number(c.seconds, 1) << " s, " << c.frames << " frames, seed " << seed
                << "\n" << run.listing();
        }
    }
}

// A driver over a longer system period delivers its buffers N at a time
// every N periods: a cadence, not lateness, nor skips. A skip or a late
// burst in that cadence is still found.
TEST(StreamCadenceTest, BurstsAreACadence)
{
    struct Case {
        const char* what;
        int burst;
        int skipEvery;
        bool loaded;
        std::set<std::string> codes;
    };
    const Case cases[] = {
        {"bursts of 2", 2, 0, false, {"bursts"}},
        {"bursts of 2, loaded", 2, 0, true, {"bursts"}},
        {"bursts of 4", 4, 0, false, {"bursts"}},
        {"bursts of 3, a skip every 25", 3, 25, false, {"bursts", "missing-callbacks"}},
    };
    for (const Case& c : cases) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            StreamProfile profile;
            profile.burst = c.burst;
            profile.skipEvery = c.skipEvery;
            profile.pollDelivered = true;
            profile.seed = seed;
            if (c.loaded)
                profile = Loaded(profile);
            const Judged run = Summarise(profile);
            if (c.skipEvery == 0) {
                EXPECT_EQ(run.codes(), c.codes) << c.what << ", seed " << seed << "\n" << run.listing();
                EXPECT_EQ(run.summary.skipped, 0u) << c.what << ", seed " << seed;
            } else {
                // A buffer skipped inside a burst leaves no mark on the time:
                // the count shows it (and the index and the position too).
                const std::set<std::string> codes = run.codes();
                EXPECT_TRUE(std::includes(codes.begin(), codes.end(), c.codes.begin(), c.codes.end()) && !codes.count("late-callbacks"))
                    << c.what << ", seed " << seed << "\n" << run.listing();
            }
            EXPECT_EQ(run.summary.lateCount.value_or(0), 0u) << c.what << ", seed " << seed;
            EXPECT_EQ(run.summary.stuck.value_or(0), 0u) << c.what << ", seed " << seed;

        }
    }
}

// Bursts of four every four periods come as often as polls must see the
// position move. A driver whose position counts what it delivered, its
// bursts late now and then on a busy machine, answers the same position to
// two polls between them: not stuck, since it did not call back meanwhile.
// Frozen, it is found while it calls back.
TEST(StreamCadenceTest, APositionStillBetweenBurstsIsNotStuck)
{
    for (const bool frozen : {false, true}) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            StreamProfile profile;
            profile.burst = 4;
            profile.burstLateShare = 0.3;
            profile.lateMinMs = 2;
            profile.lateMaxMs = 6;
            profile.timeInfo = false;
            profile.pollEvery = 0.0218;
            profile.pollDelivered = true;
            profile.seed = seed;
            if (frozen)
                profile.position = StreamProfile::Position::StuckAtZero;
            const Judged run = Summarise(profile, {}, [](RunFacts& facts) { facts.hostLateShare = 0.3; });
            const std::set<std::string> expected =
                frozen ? std::set<std::string>{"bursts", "sample-position-stuck"} : std::set<std::string>{"bursts"};
            EXPECT_EQ(run.codes(), expected) << "seed " << seed << "\n" << run.listing();
        }
    }
}

// A reset request or a rate change that our full ring dropped is kept
// apart, and still found.
TEST(StreamFindingsTest, WhatMattersIsFoundThoughOurRingDroppedIt)
{
    const Judged run = Summarise(StreamProfile{}, {}, [](RunFacts& facts) {
        facts.dropped = 2;
        facts.lost.resets = 1;
        facts.lost.firstResetNanos = *facts.marks.startCalled + 1500000000;
        facts.lost.rateChanges = 1;
        facts.lost.lastRate = 44100;
    });
    EXPECT_EQ(run.codes(), (std::set<std::string>{"reset-requested", "rate-change-notice"})) << run.listing();
    ASSERT_TRUE(run.summary.firstResetSeconds);
    EXPECT_DOUBLE_EQ(*run.summary.firstResetSeconds, 1.5);
    EXPECT_EQ(run.summary.lastRateChange, 44100);
}

// One callback without its flags is no finding; a share of them is.
TEST(StreamFindingsTest, TimeInfoFlagsNeedAShare)
{
    for (const auto& [every, codes] : {std::pair{0, std::set<std::string>{}}, std::pair{20, std::set<std::string>{"time-info-flags"}}}) {
        int switches = 0;
        const Judged run = Summarise(StreamProfile{}, [&, every = every](StreamEvent& event) {
            if (event.kind == CallbackKind::BufferSwitchTimeInfo && event.phase == HostPhase::Running) {
                ++switches;
                if (every == 0 ? switches == 100 : switches % every == 0)
                    event.time.flags = TimeInfoSampleRateValid;
            }
            return true;
        });
        EXPECT_EQ(run.codes(), codes) << every << "\n" << run.listing();
    }
}

// No storage per callback: the summary of a 600 s run at 192 kHz with
// 32-frame buffers (3.6 M callbacks) takes what it took after 1000. Under
// the sanitizers a tenth of that run, still long enough for the clock fits
// to merge their windows several times.
TEST(StreamSummaryTest, MemoryStaysBoundedOverTheLongestRun)
{
#ifdef __SANITIZE_ADDRESS__
    constexpr double Seconds = 60;
#else
    constexpr double Seconds = 600;
#endif
    StreamProfile profile;
    profile.bufferSize = 32;
    profile.sampleRate = 192000;
    profile.seconds = Seconds;
    profile.noiseMicros = 10;
    profile.lateShare = 0.001;
    profile.pollEvery = 0.01;
    profile.afterBuffers = Latencies{32, 64};
    Summariser summariser(SettingsOf(profile));
    uint64_t events = 0;
    size_t after1000 = 0;
    StreamPlay play;
    play.event = [&](const StreamEvent& event) {
        summariser.add(event);
        if (++events == 1000)
            after1000 = summariser.footprintBytes();
    };
    play.poll = [&](const PositionPoll& poll) { summariser.add(poll); };
    const RunFacts facts = PlayRun(profile, play);
    EXPECT_GT(static_cast<double>(events), Seconds * 6000 * 0.99);
    EXPECT_EQ(summariser.footprintBytes(), after1000);
    EXPECT_LT(after1000, 1u << 20);
    const StreamSummary s = summariser.finish(facts);
    EXPECT_TRUE(StreamFindings(s).empty());
    EXPECT_NEAR(*s.ppm, 0, 5);
}

}  // namespace
