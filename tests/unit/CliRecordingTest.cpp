// The recorder between host and driver, the pipe protocol of child
// processes, and the judgement of what a cycle's calls mean.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "recording/CallJson.h"
#include "recording/Outcome.h"
#include "recording/RecordingFactory.h"
#include "isolation/Wire.h"
#include "devicecheck/Cycles.h"
#include "devicecheck/DeviceInfo.h"
#include "tests/unit/FakeHost.h"

namespace {

// One scripted driver behind the recording factory, checked once.
struct RecordedCheck {
    // Builds a one-driver list whose factory wraps the scripted one in a RecordingFactory, so
    // every call lands in recorder. The list goes into the global asioDrivers only while
    // CheckDriver(0) runs and is cleared before the constructor returns. all keeps a snapshot for
    // first().
    explicit RecordedCheck(const DriverScript& script)
        : list(Registry(), std::make_unique<RecordingFactory>(
                               std::make_unique<ScriptedFactory>(std::map<std::string, DriverScript>{{"{A}", script}}, log),
                               recorder))
    {
        TheDevice = {};
        asioDrivers = &list;
        checked = CheckDriver(0);
        asioDrivers = nullptr;
        all = recorder.calls();
    }
    // The registry entry's class id "{A}" must match the script map's key for create to find the
    // script.
    static MemoryRegistry Registry()
    {
        MemoryRegistry registry;
        registry.drivers = {{"scripted", "{A}", "Scripted"}};
        registry.classes = {"{A}"};
        return registry;
    }
    std::vector<CallRecord> calls() const { return recorder.calls(); }
    // Returns the first record of a kind. If there is none, it adds a test failure and returns a
    // static empty record so the caller can still read fields.
    const CallRecord& first(DriverCall which) const
    {
        static CallRecord none;
        for (const CallRecord& call : all)
            if (call.call == which)
                return call;
        ADD_FAILURE() << "no " << CallName(which);
        return none;
    }

    // log and recorder are declared before list because list's initializer hands both to the
    // factories; moving them below list would pass them before they are constructed.
    CallLog log;
    Recorder recorder;
    AsioDrivers list;
    bool checked = false;
    std::vector<CallRecord> all;
};

std::vector<std::string> Names(const std::vector<CallRecord>& calls)
{
    std::vector<std::string> names;
    for (const CallRecord& call : calls)
        names.push_back(CallName(call.call));
    return names;
}

// acceptedRates is a bitmask over ProbeRates. 0x10 is bit 4, so of the nine canSampleRate calls
// only k == 4 (calls[12]) answers ASE_OK and the rest answer ASE_NoClock. The default script also
// shows create recording the class id, init returning 1, version 7, one input named "In 1", buffer
// sizes 64, 2048, 256, -1 and latencies 300 and 400.
TEST(RecordingTest, EveryCallInOrderWithWhatTheDriverLeft)
{
    DriverScript script;
    script.inputs = 1;
    script.outputs = 1;
    script.acceptedRates = 0x10;  // 48000 only
    RecordedCheck check(script);
    ASSERT_TRUE(check.checked);
    const std::vector<CallRecord> calls = check.calls();
    const std::vector<std::string> expected = {
        "create", "init", "getDriverName", "getDriverVersion", "getChannels", "getChannelInfo",
        "getChannelInfo", "getBufferSize", "canSampleRate", "canSampleRate", "canSampleRate",
        "canSampleRate", "canSampleRate", "canSampleRate", "canSampleRate", "canSampleRate",
        "canSampleRate", "getSampleRate", "getLatencies", "outputReady", "Release"};
    EXPECT_EQ(Names(calls), expected);
    for (const CallRecord& call : calls)
        EXPECT_TRUE(call.answered) << CallName(call.call);

    EXPECT_EQ(calls[0].text, "{A}");
    EXPECT_EQ(calls[0].result, 0);
    EXPECT_EQ(calls[1].result, 1);
    EXPECT_EQ(calls[2].text, "Scripted Driver");
    EXPECT_TRUE(calls[2].terminated);
    EXPECT_EQ(calls[3].result, 7);
    EXPECT_EQ(calls[4].values[0], 1);
    EXPECT_EQ(calls[4].values[1], 1);
    EXPECT_EQ(calls[5].channel, 0);
    EXPECT_EQ(calls[5].isInput, 1);
    EXPECT_STREQ(calls[5].record.name, "In 1");
    EXPECT_EQ(calls[6].isInput, 0);
    EXPECT_EQ(calls[6].record.type, 18);
    EXPECT_EQ(std::vector<int32_t>(calls[7].values, calls[7].values + 4), (std::vector<int32_t>{64, 2048, 256, -1}));
    for (int k = 0; k < ProbeRateCount; ++k) {
        EXPECT_EQ(calls[8 + k].rate, ProbeRates[k]);
        EXPECT_EQ(calls[8 + k].result, k == 4 ? ASE_OK : ASE_NoClock);
    }
    EXPECT_EQ(calls[17].sampleRate, 48000.0);
    EXPECT_EQ(calls[18].values[0], 300);
    EXPECT_EQ(calls[18].values[1], 400);
    EXPECT_EQ(calls[19].result, ASE_OK);
    EXPECT_EQ(check.log.live, 0);
}

// The driver writes 100 bytes into a 32-byte name field. The recorder counts the 68 bytes past the
// end, keeps only the 32 as text, and TheDevice's name holds the same 32 bytes.
TEST(RecordingTest, WritingPastAFieldIsMeasuredAndTheFieldKeepsItsSize)
{
    DriverScript script;
    script.name = std::string(32, 'N') + std::string(68, '!');  // 100 bytes, no NUL
    RecordedCheck check(script);
    const CallRecord& name = check.first(DriverCall::GetDriverName);
    EXPECT_EQ(name.overrun, 68);
    EXPECT_FALSE(name.terminated);
    EXPECT_EQ(name.text, std::string(32, 'N'));
    EXPECT_EQ(std::string(TheDevice.driverInfo.name, 32), std::string(32, 'N'));
}

// 32 characters fill the field, so the NUL lands one byte past it and counts as an overrun of 1
// even though it is a zero.
TEST(RecordingTest, AZeroWrittenPastTheEndCountsToo)
{
    DriverScript script;
    script.name = std::string(32, 'N') + std::string(1, '\0');  // a 32-character name and its NUL
    RecordedCheck check(script);
    EXPECT_EQ(check.first(DriverCall::GetDriverName).overrun, 1);
}

// The driver rewrites the channel field to 5. The record keeps the asked-for channel 0 beside the
// returned record's 5.
TEST(RecordingTest, WhatWasAskedStaysBesideWhatTheDriverChanged)
{
    DriverScript script;
    script.channelShift = 5;
    RecordedCheck check(script);
    const CallRecord& info = check.first(DriverCall::GetChannelInfo);
    EXPECT_EQ(info.channel, 0);
    EXPECT_EQ(info.record.channel, 5);
}

// An unknown class id makes the factory return null, yet one Create record is still written with a
// non-zero result and the id as text.
TEST(RecordingTest, AFailedCreateKeepsTheFactorysReason)
{
    Recorder recorder;
    CallLog log;
    RecordingFactory factory(std::make_unique<ScriptedFactory>(std::map<std::string, DriverScript>{}, log), recorder);
    EXPECT_EQ(factory.create("{none}"), nullptr);
    const std::vector<CallRecord> calls = recorder.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].call, DriverCall::Create);
    EXPECT_NE(calls[0].result, 0);  // no reason from the factory: E_FAIL
    EXPECT_EQ(calls[0].text, "{none}");
}

// Six records of different kinds each become a began line plus an ended line. All of them go
// through one reader in 7-byte slices, so lines arrive split mid-way and must be joined before
// parsing.
TEST(WireTest, CallsCrossThePipeByteForByte)
{
    CallRecord name;
    name.call = DriverCall::GetDriverName;
    name.answered = true;
    name.micros = 12;
    // The literal holds 13 bytes, so a length of 14 takes its closing NUL too. The text carries
    // quotes, a backslash, control and high bytes and a zero, and all of them must cross intact.
    name.text = std::string("K\"q\" \\ \t\x01\x7f\xe9\xff\x80", 14);
    name.terminated = false;
    name.overrun = 3;
    CallRecord rate;
    rate.call = DriverCall::GetSampleRate;
    rate.answered = true;
    rate.sampleRate = std::numeric_limits<double>::quiet_NaN();
    CallRecord info;
    info.call = DriverCall::GetChannelInfo;
    info.channel = 3;
    info.isInput = 1;
    info.answered = true;
    info.record = {7, 0, 2, -7, 32, "Odd\x01\xe9"};
    CallRecord odd;
    odd.call = DriverCall::CanSampleRate;
    odd.answered = true;
    odd.rate = 44100.9;
    odd.result = ASE_NoClock;

    // A stream's: both halves of each 64-bit value, whatever their top bits.
    CallRecord position;
    position.call = DriverCall::GetSamplePosition;
    position.answered = true;
    position.values[0] = -2;
    position.values[1] = static_cast<int32_t>(0x80000001u);
    position.values[2] = 7;
    position.values[3] = -1;
    CallRecord buffers;
    buffers.call = DriverCall::CreateBuffers;
    buffers.answered = true;
    buffers.channel = 4;
    buffers.bufferSize = 256;

    // One reader takes every line, so it also has to keep the records apart in order.
    WireReader reader;
    for (const CallRecord& call : {name, rate, info, odd, position, buffers}) {
        const std::string lines = BeganLine(call) + EndedLine(call);
        // In pieces, as a pipe hands them over.
        for (size_t at = 0; at < lines.size(); at += 7)
            reader.feed(std::string_view(lines).substr(at, 7));
    }
    const std::vector<CallRecord> calls = reader.calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].text, name.text);
    EXPECT_FALSE(calls[0].terminated);
    EXPECT_EQ(calls[0].overrun, 3);
    EXPECT_EQ(calls[0].micros, 12);
    EXPECT_TRUE(std::isnan(calls[1].sampleRate));
    EXPECT_EQ(calls[2].channel, 3);
    EXPECT_EQ(calls[2].record.channel, 7);
    EXPECT_EQ(calls[2].record.type, 32);
    EXPECT_EQ(std::string(calls[2].record.name), "Odd\x01\xe9");
    EXPECT_EQ(calls[3].rate, 44100.9);
    EXPECT_EQ(calls[3].result, ASE_NoClock);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(calls[4].values[i], position.values[i]) << i;
    EXPECT_EQ(calls[5].channel, 4);
    EXPECT_EQ(calls[5].bufferSize, 256);
}

// The began line for init is followed by half of its ended line. The leading "\n" before the crash
// line ends that half-line, which then fails to parse. Bad JSON, an unknown event and members of
// the wrong type are all skipped, so init stays unanswered, the crash code is still read and no
// run is reported.
TEST(WireTest, ACallWithoutItsEndStaysUnanswered)
{
    CallRecord init;
    init.call = DriverCall::Init;
    WireReader reader;
    reader.feed(BeganLine(init));
    reader.feed("{\"event\":\"ended\",\"call\":{\"ca");  // the process died mid-line
    char crash[96];
    reader.feed("\n" + std::string(crash, CrashLine(0xC0000005u, false, crash, sizeof crash)));
    reader.feed("not json at all\n{\"event\":\"unknown\"}\n");
    // Members of the wrong type: a driver may write anything into the pipe.
    reader.feed("{\"event\":\"ended\",\"call\":{\"call\":\"init\",\"us\":\"soon\"}}\n");
    reader.feed("{\"event\":\"done\",\"succeeded\":\"yes\"}\n");
    ASSERT_EQ(reader.calls().size(), 1u);
    EXPECT_FALSE(reader.calls()[0].answered);
    EXPECT_EQ(reader.crash(), 0xC0000005u);
    EXPECT_FALSE(reader.run());
}

// DoneLine carries success and the report lines, including an empty one and high and control
// bytes, and the reader returns them unchanged.
TEST(WireTest, TheAnswerOfTheCycle)
{
    CycleRun run;
    run.succeeded = true;
    run.report = {"Device Name = \xe9\x01", "", "Currnet = 48000"};
    WireReader reader;
    reader.feed(DoneLine(run));
    ASSERT_TRUE(reader.run());
    EXPECT_TRUE(reader.run()->succeeded);
    EXPECT_EQ(reader.run()->report, run.report);
}

// Judging what a cycle's calls and its ending mean.
CallRecord Call(DriverCall which, int32_t result, bool answered = true)
{
    // answered = false marks a call that began and never returned, which is what a crash, hang or
    // lost pipe leaves.
    CallRecord call;
    call.call = which;
    call.result = result;
    call.answered = answered;
    return call;
}

struct JudgeCase {
    const char* name;
    Cycle cycle;
    std::vector<CallRecord> calls;
    std::optional<bool> succeeded;  // nullopt: no answer from the cycle
    Ending ending;
    Verdict verdict;
    std::string reason;
};

// Lets gtest print a case by its name instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const JudgeCase& c)
{
    return out << c.name;
}

class JudgeTest : public testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeTest, VerdictAndReason)
{
    const JudgeCase& c = GetParam();
    DriverIdentity driver{0, "Driver", "key", "{A}", "C:\\drivers\\a.dll"};
    JudgeContext context;
    // The system texts end in "\r\n", which the reasons leave out, as in "could not be found.
    // (missing". Other codes get no text, so wrong_bitness shows only the hex code and the hint.
    context.systemText = [](uint32_t code) {
        return code == 0x8007007Eu ? "The specified module could not be found.\r\n"
               : code == 1359u     ? "An internal error occurred.\r\n"
                                   : "";
    };
    std::optional<CycleRun> run;
    // No value means the cycle never sent its done line.
    if (c.succeeded)
        run = CycleRun{*c.succeeded, {}};
    const Outcome outcome = Judge(c.cycle, driver, c.calls, run, c.ending, context);
    EXPECT_EQ(outcome.verdict, c.verdict);
    EXPECT_EQ(outcome.reason, c.reason);
}

const int32_t NotFound = static_cast<int32_t>(0x8007007Eu);
const int32_t BadFormat = static_cast<int32_t>(0x800700C1u);

// A create failure's reason names the code, the system text and the DLL path hint. Refused calls
// give the first refusal that decides it: getChannelInfo's ASE_NotPresent is passed over for
// getBufferSize's. A crash names the unanswered call, and channel calls add the direction and
// index. Hangs and stalls quote the Ending's seconds. Failures to start, stalls and a lost pipe
// give NotChecked.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, JudgeTest,
    testing::Values(
        JudgeCase{"ok", Cycle::Check, {Call(DriverCall::Create, 0)}, true, {}, Verdict::Ok, ""},
        JudgeCase{"missing_dll", Cycle::Check, {Call(DriverCall::Create, NotFound)}, false, {},
                  Verdict::CreateFailed,
                  "could not be created: 0x8007007E The specified module could not be found. (missing "
                  "DLL: its DLL (C:\\drivers\\a.dll), or a DLL it needs, is not there; reinstall the driver)"},
        JudgeCase{"wrong_bitness", Cycle::Check, {Call(DriverCall::Create, BadFormat)}, false, {},
                  Verdict::CreateFailed,
                  "could not be created: 0x800700C1 (wrong bitness: its DLL (C:\\drivers\\a.dll) is not a "
                  "64-bit DLL; a 32-bit driver is checked by the 32-bit kestrova-cli)"},
        JudgeCase{"init_refused",
                  Cycle::Check,
                  {Call(DriverCall::Create, 0), Call(DriverCall::Init, 0),
                   [] { CallRecord c = Call(DriverCall::GetErrorMessage, 0); c.text = "no hardware"; return c; }()},
                  false, {}, Verdict::InitRefused, "init refused: \"no hardware\""},
        JudgeCase{"first_required_refusal_named",
                  Cycle::Check,
                  {Call(DriverCall::Create, 0), Call(DriverCall::Init, 1), Call(DriverCall::GetChannels, 0),
                   Call(DriverCall::GetChannelInfo, ASE_NotPresent), Call(DriverCall::GetBufferSize, ASE_HWMalfunction)},
                  false, {}, Verdict::ProbeRefused, "getBufferSize refused: ASE_HWMalfunction (-999)"},
        JudgeCase{"panel_refused",
                  Cycle::Panel,
                  {Call(DriverCall::Create, 0), Call(DriverCall::Init, 1), Call(DriverCall::ControlPanel, ASE_NotPresent)},
                  false, {}, Verdict::ProbeRefused, "controlPanel refused: ASE_NotPresent (-1000)"},
        JudgeCase{"crash_in_a_call",
                  Cycle::Check,
                  {Call(DriverCall::Create, 0), Call(DriverCall::Init, 0, false)},
                  std::nullopt, {Ending::Kind::Exception, 0xC0000005u, 0}, Verdict::Crashed,
                  "crashed in init: exception 0xC0000005 (access violation)"},
        JudgeCase{"crash_in_a_channel",
                  Cycle::Check,
                  {[] { CallRecord c = Call(DriverCall::GetChannelInfo, 0, false); c.channel = 3; c.isInput = 0; return c; }()},
                  std::nullopt, {Ending::Kind::Exception, 0xC00000FDu, 0}, Verdict::Crashed,
                  "crashed in getChannelInfo (output 3): exception 0xC00000FD (stack overflow)"},
        JudgeCase{"process_ended", Cycle::Check, {Call(DriverCall::GetBufferSize, 0, false)}, std::nullopt,
                  {Ending::Kind::Exited, 42, 0}, Verdict::Crashed,
                  "ended the process in getBufferSize (exit code 42)"},
        JudgeCase{"thread_ended", Cycle::Check, {Call(DriverCall::GetSampleRate, 0, false)}, std::nullopt,
                  {Ending::Kind::ThreadEnded, 1, 0}, Verdict::Crashed,
                  "crashed in getSampleRate: the system ended the thread of the calls (code 1)"},
        JudgeCase{"hung", Cycle::Check, {Call(DriverCall::Init, 0, false)}, std::nullopt,
                  {Ending::Kind::Hung, 0, 20}, Verdict::Hung,
                  "hung in init: no answer within 20 s; its process was ended"},
        JudgeCase{"crash_outside_calls", Cycle::Check, {Call(DriverCall::Create, 0)}, std::nullopt,
                  {Ending::Kind::Exception, 0xE0000001u, 0}, Verdict::Crashed,
                  "crashed outside any driver call: exception 0xE0000001"},
        JudgeCase{"crash_in_a_thread_of_the_drivers", Cycle::Check,
                  {Call(DriverCall::Create, 0), Call(DriverCall::GetSamplePosition, 0, false)}, std::nullopt,
                  {Ending::Kind::Exception, 0xC0000005u, 0, true}, Verdict::Crashed,
                  "crashed in a thread of the driver's own (in getSamplePosition): exception 0xC0000005 "
                  "(access violation)"},
        // Failures of ours or of the system are never the driver's.
        JudgeCase{"no_child", Cycle::Check, {}, std::nullopt, {Ending::Kind::NotStarted, 1359, 0},
                  Verdict::NotChecked,
                  "not checked: no child process could be started: An internal error occurred. (system error 1359)"},
        JudgeCase{"child_never_ready", Cycle::Check, {}, std::nullopt, {Ending::Kind::Stalled, 0, 120},
                  Verdict::NotChecked,
                  "not checked: the child process was not ready within 120 s; the system may be too busy"},
        JudgeCase{"child_stalled_between_calls", Cycle::Check, {Call(DriverCall::Create, 0)}, std::nullopt,
                  {Ending::Kind::Stalled, 0, 120}, Verdict::NotChecked,
                  "not checked: the child process made no progress outside the driver's calls for 120 s; "
                  "the system may be too busy"},
        JudgeCase{"pipe_lost", Cycle::Check, {Call(DriverCall::Init, 0, false)}, std::nullopt,
                  {Ending::Kind::Lost, 6, 0}, Verdict::NotChecked,
                  "not checked: the pipe from the child process failed: (system error 6)"}),
    [](const testing::TestParamInfo<JudgeCase>& info) { return info.param.name; });

// When serverHint returns text, that text fills the parentheses after the create code: 0x80070005
// shows the hint about C:\x.dll.
TEST(JudgeTest, TheFileOnDiskBeatsTheCodesHint)
{
    JudgeContext context;
    context.serverHint = [] { return std::string("its DLL C:\\x.dll is not there"); };
    const Outcome outcome = Judge(Cycle::Check, {0, "D", "k", "{A}", "C:\\x.dll"},
                                  {Call(DriverCall::Create, static_cast<int32_t>(0x80070005u))}, CycleRun{}, {}, context);
    EXPECT_EQ(outcome.reason, "could not be created: 0x80070005 (its DLL C:\\x.dll is not there)");
}

// Codes 1, 2 and 9 belong to no verdict here; the matrix command returns 2 for bad arguments and 9
// when a cell fails.
TEST(JudgeTest, ExitCodes)
{
    const std::pair<Verdict, int> codes[] = {
        {Verdict::Ok, 0}, {Verdict::NotListed, 3}, {Verdict::CreateFailed, 4}, {Verdict::InitRefused, 5},
        {Verdict::ProbeRefused, 6}, {Verdict::Crashed, 7}, {Verdict::Hung, 8}, {Verdict::NotChecked, 10}};
    for (const auto& [verdict, code] : codes)
        EXPECT_EQ(ExitCodeOf(verdict), code) << VerdictName(verdict);
}

} // namespace
