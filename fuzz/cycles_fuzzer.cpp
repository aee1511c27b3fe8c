// The check and panel cycles against a driver whose every answer comes from
// the fuzz input: no crash, the record changes only where the cycle writes,
// and after every cycle no driver is current and every instance is released.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>

#include "devicecheck/Cycles.h"
#include "devicecheck/Report.h"
#include "tests/unit/FakeHost.h"

namespace {

// Calls abort, so a broken rule is reported as a crash in any build.
void Require(bool ok)
{
    if (!ok)
        std::abort();
}

ASIOError Answer(FuzzedDataProvider& in)
{
    // Half the inputs answer ASE_OK; the others take any 32-bit value, which may also be ASE_OK.
    return in.ConsumeBool() ? ASE_OK : in.ConsumeIntegral<int32_t>();
}

std::optional<std::string> Bytes(FuzzedDataProvider& in)
{
    // nullopt stands for a driver that writes nothing to the field, which Overwrite then leaves as
    // it was.
    if (in.ConsumeBool())
        return std::nullopt;
    return in.ConsumeRandomLengthString(1000);
}

double AnyDouble(FuzzedDataProvider& in)
{
    // Raw bits reach the code as they are, so NaNs, infinities and negative zero all occur.
    const uint64_t bits = in.ConsumeIntegral<uint64_t>();
    double rate;
    std::memcpy(&rate, &bits, sizeof rate);
    return rate;
}

DriverScript Script(FuzzedDataProvider& in)
{
    DriverScript s;
    // AfterCheck treats only 0 as a failed init, so every other value counts as success.
    s.init = in.ConsumeBool() ? 1 : in.ConsumeIntegral<int32_t>();
    s.name = Bytes(in);
    s.version = in.ConsumeIntegral<int32_t>();
    s.errorMessage = Bytes(in);
    s.channels = Answer(in);
    // The narrow range covers negative, zero and counts past the 32-entry cap; the rest come from
    // the full range.
    s.inputs = in.ConsumeBool() ? in.ConsumeIntegralInRange(-2, 40) : in.ConsumeIntegral<int32_t>();
    s.outputs = in.ConsumeBool() ? in.ConsumeIntegralInRange(-2, 40) : in.ConsumeIntegral<int32_t>();
    s.channelInfo = Answer(in);
    s.writesChannelInfo = in.ConsumeBool();
    s.bufferSize = Answer(in);
    for (int32_t& v : s.sizes)
        v = in.ConsumeIntegral<int32_t>();
    s.acceptedRates = in.ConsumeIntegral<uint32_t>();
    s.sampleRate = Answer(in);
    s.rate = AnyDouble(in);
    s.latencies = Answer(in);
    s.inputLatency = in.ConsumeIntegral<int32_t>();
    s.outputLatency = in.ConsumeIntegral<int32_t>();
    s.outputReady = Answer(in);
    s.controlPanel = Answer(in);
    return s;
}

template <size_t N>
void Overwrite(char (&field)[N], const std::optional<std::string>& bytes)
{
    // Copies at most N bytes and adds no null; bytes past the string keep their old values, so 5
    // bytes into a 32-byte field change only the first 5.
    if (bytes)
        std::memcpy(field, bytes->data(), std::min(bytes->size(), N));
}

template <size_t N>
void Preset(char (&field)[N], const char* text)
{
    // Zeroing first makes the bytes after the text zero, which matters because Same compares whole
    // arrays with memcmp.
    std::memset(field, 0, N);
    std::memcpy(field, text, std::strlen(text));
}

// What the record must hold after a check of `s` that started from `d`.
DeviceInfo AfterCheck(DeviceInfo d, const DriverScript& s, bool& complete)
{
    complete = false;
    ASIODriverInfo& info = d.driverInfo;
    // Version and name are reset before the init result is known; a failed init then changes only
    // the error message.
    info.driverVersion = 0;
    Preset(info.name, "No ASIO Driver");
    if (s.init == 0) {
        Overwrite(info.errorMessage, s.errorMessage);
        return d;
    }
    Overwrite(info.name, s.name);
    info.driverVersion = s.version;
    Preset(info.errorMessage, "No ASIO Driver Error");
    // Each later step happens only after the previous answer was ASE_OK, and every field not yet
    // reached keeps its value from `d`, the record left by the previous cycle.
    if (s.channels != ASE_OK)
        return d;
    d.inputChannels = s.inputs;
    d.outputChannels = s.outputs;
    for (int dir = 0; dir < 2; ++dir) {
        // Entries are capped at 32 and a count of zero or less writes none: 40 gives 32 entries,
        // -2 gives none.
        const int32_t count = std::min(dir == 0 ? s.inputs : s.outputs, 32);
        for (int32_t i = 0; i < count; ++i) {
            ASIOChannelInfo& c = dir == 0 ? d.inputInfo[i] : d.outputInfo[i];
            c.channel = i;
            c.isInput = dir == 0;
            if (s.writesChannelInfo) {
                c.isActive = i % 2 == 0;
                c.channelGroup = dir == 0 ? 0 : 1;
                c.type = 18;
                Preset(c.name, ((dir == 0 ? "In " : "Out ") + std::to_string(i + 1)).c_str());
            }
        }
    }
    if (s.bufferSize != ASE_OK)
        return d;
    d.minSize = s.sizes[0];
    d.maxSize = s.sizes[1];
    d.preferredSize = s.sizes[2];
    d.granularity = s.sizes[3];
    // Only the low nine bits of the accepted-rate mask reach the record.
    d.rateMask = s.acceptedRates & 0x1ff;
    if (s.sampleRate != ASE_OK)
        return d;
    d.sampleRate = s.rate;
    if (s.latencies != ASE_OK)
        return d;
    d.inputLatency = s.inputLatency;
    d.outputLatency = s.outputLatency;
    // postOutput is recorded but does not decide `complete`; only reaching this point does.
    d.postOutput = s.outputReady == ASE_OK;
    complete = true;
    return d;
}

bool Same(const DeviceInfo& a, const DeviceInfo& b)
{
    // A field-by-field memcmp skips the struct's padding and makes a NaN rate equal to the same
    // NaN bits.
    const auto same = [](const auto& x, const auto& y) {
        return std::memcmp(&x, &y, sizeof x) == 0;
    };
    return same(a.driverInfo.asioVersion, b.driverInfo.asioVersion) &&
           same(a.driverInfo.driverVersion, b.driverInfo.driverVersion) &&
           same(a.driverInfo.name, b.driverInfo.name) &&
           same(a.driverInfo.errorMessage, b.driverInfo.errorMessage) &&
           a.driverInfo.sysRef == b.driverInfo.sysRef && a.inputChannels == b.inputChannels &&
           a.outputChannels == b.outputChannels && same(a.inputInfo, b.inputInfo) &&
           same(a.outputInfo, b.outputInfo) && a.minSize == b.minSize && a.maxSize == b.maxSize &&
           a.preferredSize == b.preferredSize && a.granularity == b.granularity &&
           a.rateMask == b.rateMask && same(a.sampleRate, b.sampleRate) &&
           a.postOutput == b.postOutput && a.inputLatency == b.inputLatency &&
           a.outputLatency == b.outputLatency;
}

void RequireNothingLeft(const CallLog& log)
{
    // Every instance is released, no cycle stays open, and none of these calls, which would drive
    // the device, is ever made.
    Require(log.live == 0 && !CycleIsOpen());
    for (const char* never : {"start", "setSampleRate", "setClockSource", "createBuffers"})
        Require(!log.contains(never));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // Resetting the shared record lets every input start from the same state.
    TheDevice = {};
    MemoryRegistry registry;
    registry.drivers = {{"first", "{A}", "First"}, {"second", "{B}", "Second"}};
    registry.classes = {"{A}", "{B}"};
    const DriverScript first = Script(in);
    const DriverScript second = Script(in);
    InstalledDrivers host(registry, {{"{A}", first}, {"{B}", second}});

    // The first driver is checked again after the second, so its last check starts from the record
    // the second left behind.
    for (const DriverScript* s : {&first, &second, &first}) {
        const DeviceInfo before = TheDevice;
        bool complete = false;
        const DeviceInfo expected = AfterCheck(before, *s, complete);
        Require(CheckDriver(s == &first ? 0 : 1) == complete);
        Require(Same(TheDevice, expected));
        RequireNothingLeft(host.log);
        TStringList report;
        // The report is built only to catch crashes; its text is not checked.
        ShowReport(report);
    }

    const DeviceInfo before = TheDevice;
    const bool shown = OpenDriverPanel(1);
    // The panel opens only when init succeeded and the panel call returned ASE_OK.
    Require(shown == (second.init != 0 && second.controlPanel == ASE_OK));
    RequireNothingLeft(host.log);
    // The bytes from inputChannels up to postOutput must not change; fields outside that range are
    // not checked.
    Require(std::memcmp(&before.inputChannels, &TheDevice.inputChannels,
                        offsetof(DeviceInfo, postOutput) - offsetof(DeviceInfo, inputChannels)) == 0);
    return 0;
}
