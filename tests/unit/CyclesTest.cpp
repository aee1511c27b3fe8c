/*
 * Runs the driver check cycle and the control-panel cycle against a scripted fake host. Each test
 * installs a driver list with a script, calls CheckDriver or OpenDriverPanel, and compares the
 * logged method calls and the fields left in the global TheDevice. CycleTest resets TheDevice
 * before every test and expects the global asioDrivers list to be null again after it. Its Check
 * helper also expects no live driver instance, no open cycle, and none of start, setSampleRate,
 * setClockSource or createBuffers. Several tests run two checks in a row to see which TheDevice
 * fields the second cycle overwrites and which it keeps.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "devicecheck/Cycles.h"
#include "devicecheck/Report.h"
#include "tests/unit/FakeHost.h"

namespace {

using Calls = std::vector<std::string>;

// These three calls open every cycle that gets past instantiation, as the expected logs of both
// the check and the panel tests show.
const Calls InitCalls = {"init", "getDriverName", "getDriverVersion"};
// The nine rates probed, in the order the check asks them; the expected log holds one
// canSampleRate call for each.
const Calls RateCalls = {"canSampleRate(11025)",  "canSampleRate(22050)", "canSampleRate(32000)",
                         "canSampleRate(44100)",  "canSampleRate(48000)", "canSampleRate(88200)",
                         "canSampleRate(96000)",  "canSampleRate(176400)",
                         "canSampleRate(192000)"};

// Concatenates the lists in the given order and keeps duplicates, so an expected call log can be
// assembled from the shared pieces.
Calls Join(std::initializer_list<Calls> parts)
{
    Calls all;
    for (const Calls& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The display name defaults to "Scripted", the name that loadAsioDriver is given in the refusal
// test; the single class "{A}" is the one the host scripts.
MemoryRegistry OneDriver(const std::string& name = "Scripted")
{
    MemoryRegistry registry;
    registry.drivers = {{"scripted", "{A}", name}};
    registry.classes = {"{A}"};
    return registry;
}

// Driver-filled char fields need not end in a NUL. strnlen stops at `size`, so a 32-byte field of
// 'Q's gives all 32 bytes and an all-zero field gives "".
std::string Text(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

class CycleTest : public testing::Test {
protected:
    // Value-initialises the global record, so each test starts with zeroed channel records and
    // empty name fields.
    void SetUp() override { TheDevice = {}; }
    // Runs after the test body's locals, including every InstalledDrivers, are gone. A non-null
    // list here means a cycle left it installed.
    void TearDown() override { EXPECT_EQ(asioDrivers, nullptr) << "list left installed"; }

    // One check of a single installed driver answering `script`.
    bool Check(const DriverScript& script, Calls* calls = nullptr)
    {
        // Scoping the host to this call gives each Check a fresh call log and a single driver at
        // index 0.
        InstalledDrivers host(OneDriver(), {{"{A}", script}});
        const bool ok = CheckDriver(0);
        // After CheckDriver returns, every instance it created must have been released and the
        // cycle closed.
        EXPECT_EQ(host.log.live, 0) << "driver left loaded";
        EXPECT_FALSE(CycleIsOpen());
        for (const char* never : {"start", "setSampleRate", "setClockSource", "createBuffers"})
            EXPECT_FALSE(host.log.contains(never)) << never;
        // The log is copied out only on request; callers that check only fields pass nothing.
        if (calls)
            *calls = host.log.methods();
        return ok;
    }
};

// The default script has two inputs and two outputs. Inputs are asked before outputs, the buffer
// sizes come before the nine rates, then the current rate, the latencies, outputReady and finally
// Release.
TEST_F(CycleTest, TwoInTwoOutCheckAsksEverythingInOrderAndReleases)
{
    Calls calls;
    ASSERT_TRUE(Check(DriverScript{}, &calls));
    EXPECT_EQ(calls, Join({InitCalls,
                           {"getChannels", "getChannelInfo(0,1)", "getChannelInfo(1,1)",
                            "getChannelInfo(0,0)", "getChannelInfo(1,0)", "getBufferSize"},
                           RateCalls,
                           {"getSampleRate", "getLatencies", "outputReady", "Release"}}));

    TStringList report;
    ShowReport(report);
    EXPECT_EQ(report.Count(), 56);
    EXPECT_EQ(report.Get(0), "Device Name = Scripted Driver");
    EXPECT_EQ(std::string(TheDevice.driverInfo.errorMessage), "No ASIO Driver Error");
    EXPECT_EQ(TheDevice.driverInfo.asioVersion, 0);
    EXPECT_EQ(TheDevice.driverInfo.sysRef, nullptr);
}

// Only channels 0 to 31 are asked about, yet inputChannels keeps the driver's full count of 40.
TEST_F(CycleTest, FortyInputsAskOnlyTheFirstThirtyTwo)
{
    DriverScript script;
    script.inputs = 40;
    script.outputs = 0;
    Calls calls;
    ASSERT_TRUE(Check(script, &calls));
    EXPECT_EQ(TheDevice.inputChannels, 40);
    // rfind with position 0 is a prefix test, so this counts every getChannelInfo call of either
    // direction.
    const auto asked = std::count_if(calls.begin(), calls.end(), [](const std::string& c) {
        return c.rfind("getChannelInfo(", 0) == 0;
    });
    EXPECT_EQ(asked, 32);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "getChannelInfo(31,1)"), calls.end());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "getChannelInfo(32,1)"), calls.end());
}

TEST_F(CycleTest, ZeroAndNegativeCountsAskNoChannelsAndGoOn)
{
    // Zero, negative and INT32_MIN counts all make no channel calls. getBufferSize then sits at
    // index 4, right after getChannels, the check still succeeds, and outputChannels holds the raw
    // count, -5 included.
    for (auto [inputs, outputs] : {std::pair{0, 0}, {-1, -5}, {INT32_MIN, 0}}) {
        DriverScript script;
        script.inputs = inputs;
        script.outputs = outputs;
        Calls calls;
        EXPECT_TRUE(Check(script, &calls));
        EXPECT_EQ(calls[InitCalls.size() + 1], "getBufferSize") << inputs << "/" << outputs;
        EXPECT_EQ(TheDevice.outputChannels, outputs);
    }
}

// A refusal at each required step: the probe code, where the calls stop, and
// that the driver is exited and released all the same.
struct Refusal {
    // Used as the test-name suffix and as the printed parameter.
    const char* step;
    // Pointer to the DriverScript member whose answer is turned into ASE_HWMalfunction for this
    // case.
    ASIOError DriverScript::*answer;
    // The value ProbeDriver returns when this step is refused: -1 to -4 in probe order.
    int32_t probeCode;
    // The call logged just before Release, showing that nothing after the refused step is asked.
    const char* lastCall;
};

// Lets gtest print a parameter by its step name instead of dumping its bytes.
void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << refusal.step;
}

class RefusalTest : public CycleTest, public testing::WithParamInterface<Refusal> {};

// The first half runs a whole check and looks only at its result and at the tail of the call log.
TEST_P(RefusalTest, StopsTheProbeAndReleases)
{
    DriverScript script;
    script.*GetParam().answer = ASE_HWMalfunction;
    Calls calls;
    EXPECT_FALSE(Check(script, &calls));
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], GetParam().lastCall);
    EXPECT_EQ(calls.back(), "Release");

    // The second half loads and initialises the driver by hand, calls ProbeDriver directly to read
    // its step code, and then exits the driver.
    InstalledDrivers host(OneDriver(), {{"{A}", script}});
    ASSERT_TRUE(loadAsioDriver("Scripted"));
    ASSERT_EQ(ASIOInit(&TheDevice.driverInfo), ASE_OK);
    EXPECT_EQ(ProbeDriver(TheDevice), GetParam().probeCode);
    ASIOExit();
}

// The name generator turns each case into a suffix such as "latencies", so gtest reports each step
// separately.
INSTANTIATE_TEST_SUITE_P(
    Steps, RefusalTest,
    testing::Values(Refusal{"channels", &DriverScript::channels, -1, "getChannels"},
                    Refusal{"buffers", &DriverScript::bufferSize, -2, "getBufferSize"},
                    Refusal{"rate", &DriverScript::sampleRate, -3, "getSampleRate"},
                    Refusal{"latencies", &DriverScript::latencies, -4, "getLatencies"}),
    [](const auto& info) { return std::string(info.param.step); });

// The second check refuses getLatencies. What it received before that (3 inputs, minimum size 32,
// rate mask 0x8, 96000 Hz) replaces the first check's values. Its scripted inputLatency of 1 is
// never stored, so 300/400 and postOutput survive from the first check.
TEST_F(CycleTest, RefusedLatenciesKeepTheEarlierCheckLatenciesAndOutputReady)
{
    ASSERT_TRUE(Check(DriverScript{})); // latencies 300/400, output ready
    DriverScript second;
    second.inputs = 3;
    second.sizes[0] = 32;
    second.acceptedRates = 0x8;
    second.rate = 96000.0;
    second.latencies = ASE_NotPresent;
    second.inputLatency = 1;
    second.outputReady = ASE_NotPresent;
    EXPECT_FALSE(Check(second));

    EXPECT_EQ(TheDevice.inputChannels, 3);
    EXPECT_EQ(TheDevice.inputInfo[2].channel, 2);
    EXPECT_EQ(TheDevice.minSize, 32);
    EXPECT_EQ(TheDevice.rateMask, 0x8u);
    EXPECT_EQ(TheDevice.sampleRate, 96000.0);
    EXPECT_EQ(TheDevice.inputLatency, 300);
    EXPECT_EQ(TheDevice.outputLatency, 400);
    EXPECT_TRUE(TheDevice.postOutput);
}

// The check writes channel and isInput into each record before asking, which is why the poked 77
// and 5 become 0 and 0. The driver-filled fields keep the first check's values, and the refused
// answer still counts as success.
TEST_F(CycleTest, RefusedChannelRecordThatWritesNothingKeepsEarlierValues)
{
    ASSERT_TRUE(Check(DriverScript{}));
    DriverScript silent;
    silent.inputs = 1;
    silent.outputs = 1;
    silent.channelInfo = ASE_InvalidParameter;
    silent.writesChannelInfo = false;
    TheDevice.outputInfo[0].channel = 77;
    TheDevice.outputInfo[0].isInput = 5;
    EXPECT_TRUE(Check(silent)); // channel results are not examined

    const ASIOChannelInfo& out = TheDevice.outputInfo[0];
    EXPECT_EQ(out.channel, 0);
    EXPECT_EQ(out.isInput, 0);
    EXPECT_EQ(out.isActive, 1);
    EXPECT_EQ(out.channelGroup, 1);
    EXPECT_EQ(out.type, 18);
    EXPECT_EQ(Text(out.name, 32), "Out 1");
}

// With no earlier check, only the channel and isInput set by the check appear; the type and name
// stay zero from SetUp.
TEST_F(CycleTest, FirstCheckOfASilentDriverLeavesZeroedRecords)
{
    DriverScript silent;
    silent.writesChannelInfo = false;
    EXPECT_TRUE(Check(silent));
    EXPECT_EQ(TheDevice.inputInfo[1].channel, 1);
    EXPECT_EQ(TheDevice.inputInfo[1].isInput, 1);
    EXPECT_EQ(TheDevice.inputInfo[1].type, 0);
    EXPECT_EQ(Text(TheDevice.inputInfo[1].name, 32), "");
}

// The scripted answers include a zero rate mask, a granularity of -2 and a fractional rate. None
// of them is a refusal: each is stored as given. outputReady answering ASE_SUCCESS instead of
// ASE_OK clears postOutput, and the check still passes.
TEST_F(CycleTest, AnswersThatAreNotRefusalsStillCount)
{
    DriverScript script;
    script.acceptedRates = 0;
    script.outputReady = ASE_SUCCESS;
    script.sizes[3] = -2;
    script.rate = 44100.9;
    TheDevice.postOutput = true;
    TheDevice.rateMask = 0x1ff;
    EXPECT_TRUE(Check(script));
    EXPECT_EQ(TheDevice.rateMask, 0u);
    EXPECT_FALSE(TheDevice.postOutput);
    EXPECT_EQ(TheDevice.granularity, -2);
    EXPECT_EQ(TheDevice.sampleRate, 44100.9);
}

// An init result of 0 is a refusal. Only getErrorMessage is asked before Release, the driver's
// message replaces the preset, and the name and version fields keep their presets.
TEST_F(CycleTest, RefusedInitReleasesWithoutExitAndKeepsTheDriverMessage)
{
    DriverScript script;
    script.init = 0;
    // The length of 18 includes the terminating NUL after the 17 visible characters, so the
    // scripted message carries its own terminator.
    script.errorMessage = std::string("No hardware found", 18);
    Calls calls;
    EXPECT_FALSE(Check(script, &calls));
    EXPECT_EQ(calls, (Calls{"init", "getErrorMessage", "Release"}));
    EXPECT_EQ(Text(TheDevice.driverInfo.errorMessage, 124), "No hardware found");
    EXPECT_EQ(Text(TheDevice.driverInfo.name, 32), "No ASIO Driver");
    EXPECT_EQ(TheDevice.driverInfo.driverVersion, 0);
}

// Only zero counts as a refused init; -1 passes.
TEST_F(CycleTest, InitAcceptedWithAnyNonZeroValue)
{
    DriverScript script;
    script.init = -1;
    EXPECT_TRUE(Check(script));
}

// The memcpy'd text does not survive. The check writes its preset "No ASIO Driver" into the name
// field before asking the driver, so a driver that writes nothing leaves that preset while its
// version is still stored.
TEST_F(CycleTest, DriverThatWritesNoNameLeavesThePreset)
{
    std::memcpy(TheDevice.driverInfo.name, "Earlier driver", 15);
    DriverScript script;
    script.name = std::nullopt;
    script.version = 42;
    EXPECT_TRUE(Check(script));
    EXPECT_EQ(Text(TheDevice.driverInfo.name, 32), "No ASIO Driver");
    EXPECT_EQ(TheDevice.driverInfo.driverVersion, 42);
}

// A name that fills all 32 bytes with no NUL is stored whole, and the report prints all 32
// characters after "Device Name = ".
TEST_F(CycleTest, NameOfThirtyTwoBytesWithoutNulIsKeptWhole)
{
    DriverScript script;
    script.name = std::string(32, 'Q');
    EXPECT_TRUE(Check(script));
    EXPECT_EQ(std::string(TheDevice.driverInfo.name, 32), std::string(32, 'Q'));
    TStringList report;
    ShowReport(report);
    EXPECT_EQ(report.Get(0), "Device Name = " + std::string(32, 'Q'));
}

// A 200-byte name keeps only its first 32 bytes and leaves errorMessage and sysRef untouched. In
// the second run the refused init stops before getChannels, so the 300-byte message is cut to 124
// bytes and inputChannels keeps the 5 from the first run.
TEST_F(CycleTest, OverlongNamesAndMessagesStayInsideTheirFields)
{
    DriverScript script;
    script.name = std::string(200, 'N');
    script.inputs = 5;
    EXPECT_TRUE(Check(script));
    EXPECT_EQ(std::string(TheDevice.driverInfo.name, 32), std::string(32, 'N'));
    EXPECT_EQ(std::string(TheDevice.driverInfo.errorMessage), "No ASIO Driver Error");
    EXPECT_EQ(TheDevice.driverInfo.sysRef, nullptr);
    EXPECT_EQ(TheDevice.inputChannels, 5);

    script.init = 0;
    script.errorMessage = std::string(300, 'E');
    EXPECT_FALSE(Check(script));
    EXPECT_EQ(std::string(TheDevice.driverInfo.errorMessage, 124), std::string(124, 'E'));
    EXPECT_EQ(TheDevice.driverInfo.sysRef, nullptr);
    EXPECT_EQ(TheDevice.inputChannels, 5);
}

// Indices outside 0..count-1, one past the end and INT32_MIN included, are rejected before any
// driver method is called, by both entry points.
TEST_F(CycleTest, IndexOutsideTheListCallsNothing)
{
    InstalledDrivers host(OneDriver(), {{"{A}", DriverScript{}}});
    for (int index : {-1, 1, 2, INT32_MIN}) {
        EXPECT_FALSE(CheckDriver(index)) << index;
        EXPECT_FALSE(OpenDriverPanel(index)) << index;
    }
    EXPECT_TRUE(host.log.calls.empty());
}

// With no InstalledDrivers alive, no list exists, and both entry points return false.
TEST_F(CycleTest, NoListInstalledMeansNoCycle)
{
    EXPECT_FALSE(CheckDriver(0));
    EXPECT_FALSE(OpenDriverPanel(0));
}

// The class id has no scripted class behind it, so nothing can be created. Not even the name
// preset is written, and the field stays as SetUp left it.
TEST_F(CycleTest, DriverThatCannotBeInstantiatedFailsQuietly)
{
    InstalledDrivers host(OneDriver(), {}); // no class behind the clsid
    EXPECT_FALSE(CheckDriver(0));
    EXPECT_EQ(Text(TheDevice.driverInfo.name, 32), "");
}

// The panel cycle repeats the init sequence, asks controlPanel once and releases. It reports
// success only when controlPanel answers ASE_OK, and releases in both cases.
TEST_F(CycleTest, PanelCycleShowsThePanelThenReleases)
{
    for (ASIOError answer : {ASE_OK, ASE_NotPresent}) {
        DriverScript script;
        script.controlPanel = answer;
        InstalledDrivers host(OneDriver(), {{"{A}", script}});
        EXPECT_EQ(OpenDriverPanel(0), answer == ASE_OK);
        EXPECT_EQ(host.log.methods(), Join({InitCalls, {"controlPanel", "Release"}}));
        EXPECT_EQ(host.log.live, 0);
    }
}

// A refused init ends the panel cycle before controlPanel, with the same init, getErrorMessage and
// Release as a refused check.
TEST_F(CycleTest, PanelCycleWithRefusedInitReleasesWithoutPanel)
{
    DriverScript script;
    script.init = 0;
    InstalledDrivers host(OneDriver(), {{"{A}", script}});
    EXPECT_FALSE(OpenDriverPanel(0));
    EXPECT_EQ(host.log.methods(), (Calls{"init", "getErrorMessage", "Release"}));
}

// duringPanel runs while controlPanel is in progress. The cycle is open then, and nested
// CheckDriver and OpenDriverPanel calls both refuse without logging a call, so the log holds a
// single cycle.
TEST_F(CycleTest, NoSecondCycleStartsWhileAPanelIsOpen)
{
    DriverScript script;
    // Both flags start true so that the EXPECT_FALSE checks below also fail if the callback never
    // ran.
    bool nestedCheck = true;
    bool nestedPanel = true;
    bool open = false;
    script.duringPanel = [&] {
        open = CycleIsOpen();
        nestedCheck = CheckDriver(0);
        nestedPanel = OpenDriverPanel(0);
    };
    InstalledDrivers host(OneDriver(), {{"{A}", script}});
    EXPECT_TRUE(OpenDriverPanel(0));
    EXPECT_TRUE(open);
    EXPECT_FALSE(nestedCheck);
    EXPECT_FALSE(nestedPanel);
    EXPECT_EQ(host.log.methods(), Join({InitCalls, {"controlPanel", "Release"}}));
    EXPECT_FALSE(CycleIsOpen());
}

// Drivers "a" and "b" agree in their first 28 characters, and "c" and "d" share one name. Loading
// by name picks the first match, so index 1 loads {A} and index 3 loads {C}. Each log entry is
// prefixed with the class id of the instance that made the call.
TEST_F(CycleTest, NamesAgreeingInTheirFirst28CharactersBothLoadTheFirst)
{
    const std::string shared(28, 'S');
    MemoryRegistry registry;
    registry.drivers = {{"a", "{A}", shared + "-first"}, {"b", "{B}", shared + "-second"},
                        {"c", "{C}", "Same"},            {"d", "{D}", "Same"}};
    registry.classes = {"{A}", "{B}", "{C}", "{D}"};
    InstalledDrivers host(registry, {{"{A}", {}}, {"{B}", {}}, {"{C}", {}}, {"{D}", {}}});
    for (int index : {0, 1, 2, 3}) {
        host.log.calls.clear();
        EXPECT_TRUE(CheckDriver(index));
        EXPECT_EQ(host.log.calls.front(), index < 2 ? "{A} init" : "{C} init") << index;
    }
}

} // namespace
