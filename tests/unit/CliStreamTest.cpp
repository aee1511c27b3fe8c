// kestrova-cli stream end to end over the in-memory platform: a scripted
// driver that streams from a thread of its own. Timing figures are the
// summary's own tests' business; here: the calls in their order, what ends a
// run and how, and the document.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "cli/StreamRequestText.h"
#include "devicecheck/DeviceInfo.h"
#include "stream/StreamResult.h"
#include "stream/StreamWire.h"
#include "tests/unit/FakePlatform.h"

namespace {

using nlohmann::json;

// Long buffers: a few callbacks in half a second, whatever the machine does.
DriverScript Streaming()
{
    DriverScript script;
    script.sizes[2] = 2048;
    script.inputLatency = script.outputLatency = 2048;  // a buffer each way, as a driver can
    return script;
}

class StreamTest : public testing::Test {
protected:
    void SetUp() override
    {
        TheDevice = {};
        AddDriver(cli, "s", "Streamer", Streaming());
    }
    void TearDown() override { EXPECT_EQ(asioDrivers, nullptr) << "list left installed"; }

    void add(const DriverScript& script) { AddDriver(cli, "other", "Other", script); }

    int run(std::vector<std::string> args)
    {
        cli.stdoutText.clear();
        cli.stderrText.clear();
        cli.log.calls.clear();
        args.insert(args.begin(), {"stream"});
        if (std::find(args.begin(), args.end(), "--seconds") == args.end())
            args.insert(args.end(), {"--seconds", "0.5"});
        return cli.run(args);
    }

    // The driver's calls, the delivery thread's outputReady left out.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> methods = cli.log.methods();
        const auto ready = std::find(methods.begin(), methods.end(), "outputReady");
        if (ready != methods.end())
            methods.erase(std::remove(ready + 1, methods.end(), "outputReady"), methods.end());
        return methods;
    }

    FakePlatform cli;
};

TEST_F(StreamTest, TheCallsComeInTheInterfacesOrderAndEverythingIsTakenDown)
{
    for (const char* mode : {"--json", "--in-process"}) {
        // The run completed (its figures, on a machine as busy as a test's,
        // are the summary's tests' business: 9 says an error was found).
        const int status = run({"0", "--outputs", "1", "--rate", "44100", mode});
        EXPECT_TRUE(status == 0 || status == 9) << status << cli.stderrText;
        // The rate first: channels and buffer sizes are the new rate's.
        const std::vector<std::string> expected = {
            "init", "getSampleRate", "canSampleRate(44100)", "setSampleRate(44100)", "getChannels", "getBufferSize",
            "getChannelInfo(0,1)", "getChannelInfo(1,1)", "getChannelInfo(1,0)", "getLatencies", "createBuffers",
            "getLatencies", "outputReady", "getLatencies", "start", "canSampleRate(44100)", "stop",
            "getSamplePosition", "disposeBuffers", "setSampleRate(48000)", "Release"};
        // The polls while running taken out: at least 4 periods (186 ms)
        // apart, so two or so in half a second.
        std::vector<std::string> methods = calls();
        const auto start = std::find(methods.begin(), methods.end(), "start");
        const auto stop = std::find(start, methods.end(), "stop");
        const auto polls = std::count(start, stop, "getSamplePosition");
        methods.erase(std::remove(start, stop, "getSamplePosition"), stop);
        EXPECT_EQ(methods, expected) << mode;
        EXPECT_TRUE(polls >= 1 && polls <= 3) << polls << " polls in 0.5 s";
        EXPECT_EQ(cli.log.live, 0) << mode;
    }
}

TEST_F(StreamTest, TheDocumentCarriesTheRunsSettingsFiguresAndCalls)
{
    run({"0", "--json"});
    const json stream = json::parse(cli.stdoutText);
    EXPECT_EQ(stream["command"], "stream");
    EXPECT_EQ(stream["result"], "ok");
    EXPECT_EQ(stream["driver"]["name"], "Streamer");
    EXPECT_EQ(stream["settings"]["bufferSize"], 2048);
    EXPECT_EQ(stream["settings"]["outputs"], json({0, 1}));
    EXPECT_EQ(stream["settings"]["outputReady"], true);
    EXPECT_EQ(stream["callbacks"]["variant"], "time-info");
    EXPECT_GT(stream["callbacks"]["count"].get<int>(), 0);
    EXPECT_EQ(stream["latencies"]["afterBuffers"], (json{{"input", 2048}, {"output", 2048}}));
    EXPECT_EQ(stream["calls"].front()["call"], "create");
    EXPECT_EQ(stream["calls"].back()["call"], "Release");
    EXPECT_EQ(cli.children, 1) << "run in a child of its own";
}

TEST_F(StreamTest, WhatEndsARunEarlyAndItsExitCode)
{
    struct Case {
        const char* what;
        std::function<void(DriverScript&)> script;
        std::vector<std::string> args;
        int status;
        std::string line;
    };
    const Case cases[] = {
        {"createBuffers refused", [](DriverScript& s) { s.createBuffers = ASE_NoMemory; }, {}, 6,
         "Other: createBuffers refused: ASE_NoMemory (-994)"},
        {"start refused", [](DriverScript& s) { s.start = ASE_HWMalfunction; }, {}, 6,
         "Other: start refused: ASE_HWMalfunction (-999)"},
        {"rate refused", [](DriverScript& s) { s.acceptedRates = 0; }, {"--rate", "96000"}, 6,
         "Other: canSampleRate refused: ASE_NoClock (-995): the driver does not run at 96000 Hz"},
        {"init refused", [](DriverScript& s) { s.init = 0; }, {}, 5, "Other: init refused: \"Init refused\""},
        {"no such output", [](DriverScript&) {}, {"--outputs", "0,5"}, 2,
         "Other: output 5 does not exist: the driver has 2 outputs"},
        {"DSD output", [](DriverScript& s) { s.sampleType = 32; }, {"--outputs", "0"}, 2,
         "Other: output 0 holds DSD 1-bit LSB first (32), in which kestrova-cli cannot write silence: leave it out with "
         "--outputs"},
        {"crash in stop",
         [](DriverScript& s) {
             s.onCall = [](const std::string& m) {
                 if (m == "stop")
                     throw SimulatedCrash{{Ending::Kind::Exception, 0xC0000005u, 0}};
             };
         },
         {}, 7, "Other: crashed in stop: exception 0xC0000005 (access violation)"},
    };
    for (const Case& c : cases) {
        DriverScript script = Streaming();
        c.script(script);
        add(script);
        std::vector<std::string> args = {"Other"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(run(args), c.status) << c.what;
        EXPECT_EQ(cli.stderrText, "kestrova-cli: " + c.line + "\n") << c.what;
        // Whatever ended it, the driver went, and a changed rate went back.
        EXPECT_EQ(cli.log.live, 0) << c.what;
        const std::vector<std::string> methods = calls();
        if (c.status != 7) {
            EXPECT_EQ(methods.back(), "Release") << c.what;
        }
        cli.registry.drivers.pop_back();
    }
}

TEST_F(StreamTest, ARateChangedIsSetBackAfterAFailure)
{
    DriverScript script = Streaming();
    script.createBuffers = ASE_NoMemory;
    add(script);
    EXPECT_EQ(run({"Other", "--rate", "44100"}), 6);
    const std::vector<std::string> methods = calls();
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "setSampleRate(48000)"), 1);
}

TEST_F(StreamTest, AHangInStopKeepsWhatTheRunMeasured)
{
    DriverScript script = Streaming();
    script.onCall = [](const std::string& m) {
        if (m == "stop")
            throw SimulatedCrash{{Ending::Kind::Hung, 0, 0}};
    };
    add(script);
    EXPECT_EQ(run({"Other", "--json"}), 8);
    const json stream = json::parse(cli.stdoutText);

    EXPECT_EQ(stream["result"], "hung");
    EXPECT_EQ(stream["reason"], "Other: hung in stop: no answer within 20 s; its process was ended");
    ASSERT_TRUE(stream["callbacks"].is_object()) << "the figures up to stop";
    const auto& findings = stream["findings"];
    EXPECT_TRUE(std::any_of(findings.begin(), findings.end(), [](const json& f) { return f["code"] == "stop-hung"; }));
}

TEST(DoctorStreamTest, TheDoctorAddsEachListedDriversStreamFindings)
{
    TheDevice = {};
    FakePlatform cli;
    const std::string key = "00000000-0000-0000-0000-0000000000AB";
    DriverScript lying = Streaming();
    lying.inputLatency = 16;  // below the buffer: found only by streaming
    AddDriver(cli, key, "Lying", lying);
    DriverRegistration registration;
    registration.key = key;
    registration.clsid = {RegText::Kind::String, "{" + key + "}", 0};
    registration.description = {RegText::Kind::String, "Lying", 0};
    registration.cls = {true, true, {RegText::Kind::String, "C:\\Drivers\\lying.dll", 0},
                        {RegText::Kind::String, "Apartment", 0}};
    cli.snapshot = {{64}, {registration}};
    cli.fakeFiles.files["C:\\Drivers\\lying.dll"] = {};

    EXPECT_EQ(cli.run({"doctor", "--stream", "--seconds", "0.5", "--json"}), 1);
    const json doctor = json::parse(cli.stdoutText);
    const json& entry = doctor["registrations"][0];
    EXPECT_EQ(entry["check"]["result"], "ok");
    EXPECT_EQ(entry["stream"]["command"], "stream");
    const auto& findings = entry["findings"];
    EXPECT_TRUE(std::any_of(findings.begin(), findings.end(),
                            [](const json& f) { return f["code"] == "latency-below-buffer"; }));
    cli.stdoutText.clear();
    EXPECT_EQ(cli.run({"doctor", "--stream", "--seconds", "0.5"}), 1);
    EXPECT_NE(cli.stdoutText.find("; check: ok; stream: ok"), std::string::npos) << cli.stdoutText;
    // Without --stream nothing runs.
    cli.stdoutText.clear();
    cli.log.calls.clear();
    cli.run({"doctor", "--json"});
    EXPECT_FALSE(cli.log.contains("start"));
    EXPECT_FALSE(json::parse(cli.stdoutText)["registrations"][0].contains("stream"));
    EXPECT_EQ(asioDrivers, nullptr) << "list left installed";
}

TEST(StreamResultTest, ARunThatCompletedWithAnErrorFoundExitsWithNine)
{
    StreamSummary summary;
    summary.settings = {256, 48000, 2, {0}, {0}, true, true};
    summary.variant = "none";
    summary.expected = 375;  // and not one came
    const DriverIdentity driver{0, "D", "k", "{A}", ""};
    const StreamAnswer ran = {StreamAnswer::Status::Ran, "", summary, std::nullopt};
    const StreamResult result = JudgeStream(driver, {}, ran, "stopped", Ending{}, JudgeContext{});
    EXPECT_EQ(result.outcome.verdict, Verdict::Ok);
    ASSERT_FALSE(result.findings.empty());
    EXPECT_EQ(result.findings.front().code, "no-callbacks");
    EXPECT_EQ(StreamExitCode(result), 9);
    // A failure of ours keeps nothing the driver would be blamed for.
    const StreamResult lost = JudgeStream(driver, {}, ran, "running", {Ending::Kind::Lost, 6, 0}, JudgeContext{});
    EXPECT_EQ(StreamExitCode(lost), 10);
    EXPECT_TRUE(lost.findings.empty());
    // A crash outside the driver's calls is placed by the run's phase.
    const StreamResult crashed =
        JudgeStream(driver, {}, ran, "running", {Ending::Kind::Exception, 0xC0000005u, 0}, JudgeContext{});
    EXPECT_EQ(crashed.outcome.reason, "crashed while running: exception 0xC0000005 (access violation)");
}

TEST(StreamWireTest, ARunsFiguresCrossThePipeWhole)
{
    StreamSummary summary;
    summary.settings = {256, 48000, 2, {0, 1}, {1}, true, true};
    summary.count = 375;
    summary.expected = 374.5;
    summary.variant = "mixed";
    summary.indexErrors = 0;
    summary.ppm = -12.5;
    summary.beforeBuffers = Latencies{1, 2};
    summary.changes = {std::nullopt, Latencies{3, 4}};
    summary.late = {0.25, 1.5};
    summary.refusedWhileRunning = {{"canSampleRate(48000)", ASE_NoClock}};
    summary.provenSkips = summary.provenSkipped = 1;
    summary.provenSkipList = {{0.75, 1, true}};
    LoopFigures loop;
    loop.output = 1;
    loop.disagreement = "the pulse puts the round trip at 849 samples, the multi-tone at 549.00";
    loop.measuredSamples = 544.25;
    loop.dropouts = {{1.5, 256, "dropped"}};
    loop.estimates = {{0.6, 544.25}};
    const StreamAnswer answer = {StreamAnswer::Status::Ran, "why \xe9", summary, loop};
    // As a parent reads it: through the wire's own dump and parse.
    const json payload = json::parse(AnswerWire(answer).dump());
    const std::optional<StreamAnswer> back = AnswerFromWire(payload);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->reason, answer.reason);
    ASSERT_TRUE(back->summary);
    EXPECT_EQ(AnswerWire(*back), AnswerWire(answer));
    ASSERT_EQ(back->summary->provenSkipList.size(), 1u);
    EXPECT_TRUE(back->summary->provenSkipList[0].machineStalled);
    EXPECT_EQ(back->loop->disagreement, loop.disagreement);
    EXPECT_FALSE(AnswerFromWire(json{{"status", "ran"}}));
    EXPECT_FALSE(AnswerFromWire(json{{"status", "won"}, {"reason", ""}, {"summary", nullptr}}));
}

// A driver passes any double (sampleRateDidChange(NaN)): no figure that is
// not finite may lose the run's answer, nor come back as another number.
TEST(StreamWireTest, FiguresThatAreNotFiniteCrossAsWhatTheyAre)
{
    for (const double odd : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        StreamSummary summary;
        summary.settings = {256, odd, odd, {0}, {0}, true, true};
        summary.count = 10;
        summary.expected = summary.medianUs = summary.p99Us = summary.maxUs = summary.hostLateShare = odd;
        summary.measuredRate = summary.ppm = summary.driverRate = summary.driverPpm = summary.firstResetSeconds = odd;
        summary.nominalUs = summary.lastRateChange = summary.originalRate = odd;
        summary.late = {odd, 1.5};
        LoopFigures loop;
        loop.levelDbfs = loop.sampleRate = loop.toleranceSamples = odd;
        loop.measuredSamples = loop.measuredMs = loop.confidence = loop.reportedSamples = odd;
        loop.differenceSamples = loop.differenceMs = loop.gainDb = loop.noiseDbfs = odd;
        loop.dropouts = {{odd, 1, "click"}};
        loop.estimates = {{odd, odd}};
        const StreamAnswer answer = {StreamAnswer::Status::Ran, "", summary, loop};
        const std::optional<StreamAnswer> back = AnswerFromWire(json::parse(AnswerWire(answer).dump()));
        ASSERT_TRUE(back) << odd;
        ASSERT_TRUE(back->summary && back->loop) << odd;
        EXPECT_EQ(AnswerWire(*back), AnswerWire(answer)) << odd;
        const auto same = [odd](double got) { return std::isnan(odd) ? std::isnan(got) : got == odd; };
        EXPECT_TRUE(same(back->summary->lastRateChange));
        EXPECT_TRUE(same(back->summary->settings.sampleRate));
        EXPECT_TRUE(back->summary->ppm && same(*back->summary->ppm));
        EXPECT_TRUE(same(back->summary->late[0]));
        EXPECT_EQ(back->summary->late[1], 1.5);
        EXPECT_TRUE(same(back->loop->estimates[0].samples));
        EXPECT_TRUE(same(back->loop->dropouts[0].atSeconds));
        // An absent figure stays absent, not a number.
        EXPECT_FALSE(back->summary->halvesSwapped);
    }
}

// The loop's figures come from frame numbers, not from time: exact on any machine.
// A request refused crosses as what did not fit, each figure as it was.
TEST(StreamWireTest, ARefusalCrossesThePipeWhole)
{
    using Kind = RequestRefusal::Kind;
    const RequestRefusal refusals[] = {
        {.kind = Kind::NoSuchChannel, .loop = true, .input = true, .channel = 7, .count = -1},
        {.kind = Kind::SampleType, .loop = false, .input = false, .channel = 3, .sampleType = 32},
        {.kind = Kind::NoBufferSize, .bufferSize = -4},
        {.kind = Kind::NoSampleRate},
        {.kind = Kind::NoLoopPlan, .loop = true, .why = "sample rate outside 8000 to 768000 Hz"},
    };
    for (const RequestRefusal& refusal : refusals) {
        StreamAnswer answer;
        answer.status = StreamAnswer::Status::Usage;
        answer.refusal = refusal;
        const std::optional<StreamAnswer> back = AnswerFromWire(json::parse(AnswerWire(answer).dump()));
        ASSERT_TRUE(back && back->refusal) << static_cast<int>(refusal.kind);
        EXPECT_EQ(back->status, StreamAnswer::Status::Usage);
        EXPECT_EQ(*back->refusal, refusal) << static_cast<int>(refusal.kind);
    }
    // A usage error that does not say what did not fit is no answer of ours.
    StreamAnswer bare;
    bare.status = StreamAnswer::Status::Usage;
    EXPECT_FALSE(AnswerFromWire(json::parse(AnswerWire(bare).dump())));
}

TEST_F(StreamTest, ALoopOfTwoBuffersMeasuresTwoBuffers)
{
    DriverScript looping;
    looping.sampleType = 19;  // Float32LSB
    looping.loopBuffers = 2;
    looping.inputLatency = looping.outputLatency = 256;
    add(looping);
    run({"Other", "--loopback", "0:0", "--json", "--seconds", "1.5"});
    const json stream = json::parse(cli.stdoutText);
    const json& loop = stream["loopback"];
    ASSERT_TRUE(loop["measuredSamples"].is_number()) << loop.dump();
    EXPECT_NEAR(loop["measuredSamples"].get<double>(), 512, 0.01);
    EXPECT_EQ(loop["reportedSamples"], 512);
    EXPECT_EQ(loop["dropoutCount"], 0);
    EXPECT_EQ(loop["polarityInverted"], false);
    const auto& findings = stream["findings"];
    EXPECT_FALSE(std::any_of(findings.begin(), findings.end(),
                             [](const json& f) { return f["code"] == "latency-misreported" || f["code"] == "no-loop"; }));
}

TEST_F(StreamTest, AllMeansTheChannelsAStreamCanCarry)
{
    DriverScript dsd = Streaming();
    dsd.sampleType = 32;
    add(dsd);
    run({"Other", "--json"});
    const json stream = json::parse(cli.stdoutText);
    EXPECT_EQ(stream["settings"]["inputs"], json::array());
    EXPECT_EQ(stream["settings"]["outputs"], json::array());
}

TEST_F(StreamTest, ALoopOnAChannelWithoutPcmIsAUsageError)
{
    DriverScript dsd = Streaming();
    dsd.sampleType = 32;
    add(dsd);
    EXPECT_EQ(run({"Other", "--loopback", "0:1", "--outputs", "none"}), 2);
    EXPECT_EQ(cli.stderrText, "kestrova-cli: Other: --loopback: input 1 holds DSD 1-bit LSB first (32), which "
                              "kestrova-cli cannot read a signal in\n");
}

// Whatever of a request the driver cannot meet, in a child or here: a usage
// error in the words of the options that change it, and no run.
TEST_F(StreamTest, ARequestTheDriverCannotMeetIsWordedInTheOptionsTerms)
{
    struct Case {
        const char* what;
        std::function<void(DriverScript&)> script;
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {"no such input", [](DriverScript&) {}, {"--inputs", "0,7"}, "input 7 does not exist: the driver has 2 inputs"},
        {"a count below 0", [](DriverScript& s) { s.inputs = -1; }, {"--inputs", "0"},
         "input 0 does not exist: the driver has 0 inputs"},
        {"no such loop output", [](DriverScript&) {}, {"--loopback", "5:0"},
         "--loopback: output 5 does not exist: the driver has 2 outputs"},
        {"no preferred buffer", [](DriverScript& s) { s.sizes[2] = 0; }, {},
         "the driver's preferred buffer size is 0: give one with --buffer"},
        {"no current rate", [](DriverScript& s) { s.rate = std::nan(""); }, {},
         "the driver's current rate is not a rate: give one with --rate"},
        {"no loop at the rate", [](DriverScript& s) { s.rate = 4000; }, {"--loopback", "0:0"},
         "--loopback: sample rate outside 8000 to 768000 Hz"},
    };
    for (const Case& c : cases)
        for (const char* mode : {"--json", "--in-process"}) {
            DriverScript script = Streaming();
            c.script(script);
            add(script);
            std::vector<std::string> args = {"Other", mode};
            args.insert(args.end(), c.args.begin(), c.args.end());
            EXPECT_EQ(run(args), 2) << c.what << " " << mode;
            EXPECT_EQ(cli.stderrText, "kestrova-cli: Other: " + c.line + "\n") << c.what << " " << mode;
            EXPECT_EQ(cli.stdoutText, "") << c.what << " " << mode;
            EXPECT_FALSE(cli.log.contains("createBuffers")) << c.what << " " << mode;
            cli.registry.drivers.pop_back();
        }
    // No scripted driver reaches this one: its channels all hold one type,
    // and the loop's input is asked first.
    EXPECT_EQ(RefusalText({.kind = RequestRefusal::Kind::SampleType, .loop = true, .input = false, .channel = 1,
                           .sampleType = 40}),
              "--loopback: output 1 holds DSD 8-bit (40), which kestrova-cli cannot write a signal in");
}

TEST_F(StreamTest, ADriverThatIsNotListed)
{
    EXPECT_EQ(run({"Nobody", "--json"}), 3);
    const json stream = json::parse(cli.stdoutText);
    EXPECT_EQ(stream["result"], "not-listed");
    EXPECT_EQ(stream["driver"], nullptr);
    EXPECT_EQ(stream["callbacks"], nullptr);
}

bool HasFinding(const json& stream, const std::string& code)
{
    const auto& findings = stream["findings"];
    return std::any_of(findings.begin(), findings.end(), [&](const json& f) { return f["code"] == code; });
}

// Interfaces with ADAT inputs halve their channels at 96 kHz, and drivers
// scale their preferred buffer with the rate: with --rate, the new rate's
// channels and buffer are the ones asked for.
TEST_F(StreamTest, ChannelsAndTheBufferAreTheNewRates)
{
    DriverScript adat = Streaming();
    adat.inputs = adat.outputs = 8;
    adat.sizes[2] = 1024;
    adat.atRate = DriverScript::AtRate{96000, 4, 4, 2048};
    add(adat);
    const int status = run({"Other", "--rate", "96000", "--json"});
    EXPECT_TRUE(status == 0 || status == 9) << status << cli.stderrText;
    const json stream = json::parse(cli.stdoutText);
    EXPECT_EQ(stream["result"], "ok") << stream["reason"];
    EXPECT_EQ(stream["settings"]["inputs"], json({0, 1, 2, 3}));
    EXPECT_EQ(stream["settings"]["outputs"], json({0, 1, 2, 3}));
    EXPECT_EQ(stream["settings"]["bufferSize"], 2048);
}

// A current rate that is no number is nothing to set back to.
TEST_F(StreamTest, ARateThatIsNoNumberIsNotSetBack)
{
    DriverScript lost = Streaming();
    lost.rate = std::nan("");
    add(lost);
    const int status = run({"Other", "--rate", "48000", "--in-process"});
    EXPECT_TRUE(status == 0 || status == 9) << status << cli.stderrText;
    const std::vector<std::string> methods = calls();
    EXPECT_EQ(std::count_if(methods.begin(), methods.end(),
                            [](const std::string& m) { return m.rfind("setSampleRate", 0) == 0; }),
              1);
}

// What the driver has of ours (the info array, the callbacks) lives until
// disposeBuffers has returned, and our callbacks touch no buffer once it is
// called: whenever the driver calls back. Under ASan a use after free fails.
TEST_F(StreamTest, NoCallbackReachesWhatIsGone)
{
    struct Case {
        const char* what;
        std::function<void(DriverScript&)> script;
        std::vector<std::string> args;
        int status;  // 0 for a run that completed (0 or 9)
    };
    const Case cases[] = {
        {"calls back more than a second after stop, and inside disposeBuffers",
         [](DriverScript& s) { s.callsAfterStop = s.readsInfosInDispose = true; }, {}, 0},
        {"start refused, its thread already calling back",
         [](DriverScript& s) {
             s.start = ASE_HWMalfunction;
             s.startsEarly = s.callsAfterStop = s.readsInfosInDispose = true;
         },
         {}, 6},
        {"start refused with a loop, its thread already calling back",
         [](DriverScript& s) {
             s.start = ASE_HWMalfunction;
             s.sampleType = 19;
             s.loopBuffers = 2;
             s.startsEarly = s.callsAfterStop = s.readsInfosInDispose = true;
         },
         {"--loopback", "0:0"}, 6},
        {"calls back from inside createBuffers on, back to back until start",
         [](DriverScript& s) {
             s.inputs = s.outputs = 16;
             s.startsEarly = s.readsInfosInDispose = true;
         },
         {}, 0},
    };
    for (const Case& c : cases) {
        DriverScript script = Streaming();
        c.script(script);
        add(script);
        std::vector<std::string> args = {"Other", "--in-process"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const int status = run(args);
        if (c.status == 0)
            EXPECT_TRUE(status == 0 || status == 9) << c.what << ": " << status << cli.stderrText;
        else
            EXPECT_EQ(status, c.status) << c.what << cli.stderrText;
        EXPECT_FALSE(cli.log.contains(WroteIntoDisposed)) << c.what;
        EXPECT_FALSE(cli.log.contains("the host's buffer infos changed")) << c.what;
        EXPECT_EQ(cli.log.live, 0) << c.what;
        cli.registry.drivers.pop_back();
    }
}

// The final answer goes to the parent before Release: a driver that crashes
// or hangs there keeps what was found after stop.
TEST_F(StreamTest, ACrashOrHangInReleaseKeepsTheFindingsAfterStop)
{
    const Ending endings[] = {{Ending::Kind::Exception, 0xC0000005u, 0}, {Ending::Kind::Hung, 0, 0}};
    for (const Ending& ending : endings) {
        DriverScript script = Streaming();
        script.callsAfterStop = true;
        script.onCall = [ending](const std::string& m) {
            if (m == "Released")
                throw SimulatedCrash{ending};
        };
        add(script);
        EXPECT_EQ(run({"Other", "--json"}), ending.kind == Ending::Kind::Hung ? 8 : 7);
        const json stream = json::parse(cli.stdoutText);
        EXPECT_NE(stream["reason"].get<std::string>().find("in Release"), std::string::npos) << stream["reason"];
        ASSERT_TRUE(stream["callbacks"].is_object());
        EXPECT_GT(stream["callbacks"]["afterStop"].get<int>(), 0);
        EXPECT_TRUE(HasFinding(stream, "callback-after-stop")) << stream["findings"].dump();
        cli.registry.drivers.pop_back();
    }
}

// A driver that calls plain bufferSwitch shows its stuck position through
// the polls alone: they come every few periods.
TEST_F(StreamTest, AStuckPositionShowsWithoutTimeInfo)
{
    DriverScript stuck = Streaming();
    stuck.asksTimeInfo = false;
    stuck.positionStuck = true;
    add(stuck);
    run({"Other", "--json", "--seconds", "1"});
    const json stream = json::parse(cli.stdoutText);
    EXPECT_EQ(stream["callbacks"]["variant"], "plain");
    EXPECT_TRUE(HasFinding(stream, "sample-position-stuck")) << stream["position"].dump();
}

// Polls begin with the callbacks: a driver whose first buffer waits for its
// clock to lock answers position 0 till then, and is not stuck.
TEST_F(StreamTest, APositionWaitingForTheFirstBufferIsNotStuck)
{
    DriverScript locking = Streaming();
    locking.asksTimeInfo = false;
    locking.firstAfter = 0.8;
    add(locking);
    run({"Other", "--json", "--seconds", "2"});
    const json stream = json::parse(cli.stdoutText);
    EXPECT_FALSE(HasFinding(stream, "sample-position-stuck")) << stream["position"].dump();
    EXPECT_EQ(stream["position"]["stuck"], 0);
}

// The loop's analysis runs on a thread of the host's, not on the run's own,
// which runs at an audio thread's priority; the figure is the same.
TEST_F(StreamTest, TheLoopIsAnalysedOnAThreadOfItsOwn)
{
    class CountingHost : public NativeStreamHost {
    public:
        std::unique_ptr<StreamWorker> worker(std::function<void()> work) override
        {
            ++workers;
            return NativeStreamHost::worker(std::move(work));
        }
        int workers = 0;
    };
    CountingHost host;
    System system{cli, cli, cli, cli, host};
    DriverScript looping;
    looping.sampleType = 19;
    looping.loopBuffers = 2;
    looping.inputLatency = looping.outputLatency = 256;
    add(looping);
    const ParsedArguments parsed =
        ParseArguments({"stream", "Other", "--loopback", "0:0", "--json", "--seconds", "1.5", "--in-process"});
    ASSERT_TRUE(parsed.options);
    cli.stdoutText.clear();
    RunCommand(*parsed.options, system);
    EXPECT_EQ(host.workers, 1);
    const json loop = json::parse(cli.stdoutText)["loopback"];
    ASSERT_TRUE(loop["measuredSamples"].is_number()) << loop.dump();
    EXPECT_NEAR(loop["measuredSamples"].get<double>(), 512, 0.01);
}

} // namespace
