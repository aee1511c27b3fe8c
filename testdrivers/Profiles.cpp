// The behaviour table. Class id of profile N: {4B455354-5445-5354-4452-5256000000NN}.
//
// Every profile streams honestly unless its streamFault says otherwise.
// createBuffers takes any size getBufferSize offers (min..max on the
// granularity) and channels of the counts getChannels gives, in the types
// getChannelInfo tells. The first callback comes one period after start,
// then one every period, index 0, 1, 0, ...; the time record holds the
// buffer's first frame (frames since start, from 0), the time of its buffer
// switch (when the callback was due; ns on the timeGetTime clock, from the
// counter anchored at one of its ticks), the current rate and flags 0x7. getSamplePosition answers
// the same pair for the last buffer delivered. Latencies: before
// createBuffers the profile's numbers; after it the engine's: input one
// buffer, output one buffer, one more when the profile refuses outputReady.
// The inputs stay silent, except in the loop profiles, which return their
// outputs there and report their loop's latencies instead (LoopDesign.h).
// A current rate outside 1 kHz..1 MHz, or a refused getSampleRate, makes
// start answer ASE_NoClock.

#include <limits>

#include "testdrivers/LoopDesign.h"
#include "testdrivers/Profile.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Infinity = std::numeric_limits<double>::infinity();
constexpr int32_t MaxLong = std::numeric_limits<int32_t>::max();
constexpr int32_t MinLong = std::numeric_limits<int32_t>::min();

// A clean 2-in/2-out driver at 48 kHz, buffer 256 (44.1, 48, 88.2 and 96 kHz
// accepted), whose latencies before createBuffers are those of its engine at
// the preferred size, breaking only `fault`.
constexpr Profile Streaming(uint8_t number, const char* id, const char* name, StreamFault fault)
{
    return {.number = number, .id = id, .name = name, .inputLatency = 256, .outputLatency = 256,
            .streamFault = fault};
}

// A 2-in/2-out driver whose outputs come back on its inputs as `loop` says,
// otherwise the honest stream at 48 kHz, buffer 256: before createBuffers
// it reports what it will once buffers of the preferred size exist.
constexpr Profile Looping(uint8_t number, const char* id, const char* name, LoopStyle loop)
{
    return {.number = number, .id = id, .name = name, .inputLatency = 256 + ConverterFrames,
            .outputLatency = 256, .loop = loop};
}

// A healthy driver with one habit of real hardware, otherwise the honest
// stream at 48 kHz, buffer 256; `fault` breaks one thing beside the habit.
constexpr Profile Habitual(uint8_t number, const char* id, const char* name, Habit habit,
                           StreamFault fault = StreamFault::None)
{
    Profile profile = Streaming(number, id, name, fault);
    profile.habit = habit;
    return profile;
}

// Sizes min..max in powers of two, and the preferred one.
struct MatrixSizes {
    int32_t min;
    int32_t max;
    int32_t preferred;
};

// A matrix profile: the honest 2-in/2-out stream (or `loop`) at the rates
// of `rateMask`, starting at `rate` unless a rate it kept says otherwise,
// breaking `fault` at `faultRate` (and `faultBuffer`) as MatrixFault says;
// before createBuffers it reports the engine's latencies at the preferred size.
constexpr Profile Matrixed(uint8_t number, const char* id, const char* name, uint32_t rateMask, double rate,
                           MatrixSizes sizes, MatrixFault fault, double faultRate = 0, int32_t faultBuffer = 0,
                           LoopStyle loop = LoopStyle::None)
{
    return {.number = number, .id = id, .name = name, .minSize = sizes.min, .maxSize = sizes.max,
            .preferredSize = sizes.preferred, .granularity = -1, .rateMask = rateMask, .currentRate = rate,
            .inputLatency = sizes.preferred + (loop == LoopStyle::None ? 0 : ConverterFrames),
            .outputLatency = sizes.preferred, .loop = loop, .matrixFault = fault, .matrixRate = faultRate,
            .matrixBuffer = faultBuffer, .keepsRate = true};
}

constexpr Profile Profiles[] = {
    {.number = 0x01, .id = "plain"},
    {.number = 0x02, .id = "inputs40", .name = "Kestrova Forty Inputs", .inputs = 40},
    {.number = 0x03, .id = "nochannels", .name = "Kestrova No Channels", .inputs = 0, .outputs = 0},
    {.number = 0x04, .id = "negative", .name = "Kestrova Negative", .inputs = -3, .outputs = -1},
    {.number = 0x05, .id = "refuse-channels", .channelsResult = ASE_NotPresent},
    {.number = 0x06, .id = "refuse-buffers", .buffersResult = ASE_HWMalfunction},
    {.number = 0x07, .id = "refuse-rate", .rateResult = ASE_NoClock},
    {.number = 0x08, .id = "refuse-latencies", .latenciesResult = ASE_InvalidMode},
    {.number = 0x09, .id = "refuse-init", .initAccepted = false,
     .errorMessage = "Kestrova test driver: no hardware found"},
    {.number = 0x0A, .id = "refuse-channelinfo", .name = "Kestrova Silent Channels",
     .channelStyle = ChannelStyle::Refused},
    {.number = 0x0B, .id = "no-rates", .name = "Kestrova No Rates", .rateMask = 0},
    {.number = 0x0C, .id = "pow2", .name = "Kestrova Power Of Two", .granularity = -1},
    {.number = 0x0D, .id = "fraction", .name = "Kestrova Fraction", .currentRate = 44100.9},
    {.number = 0x0E, .id = "oddrate", .name = "Kestrova Odd Rate", .rateMask = 0x1FF,
     .currentRate = 12345.678},
    {.number = 0x0F, .id = "no-outputready", .name = "Kestrova No Output Ready",
     .outputReadyResult = ASE_NotPresent},
    {.number = 0x10, .id = "no-name", .nameStyle = NameStyle::Nothing, .version = 7},
    {.number = 0x11, .id = "name32", .name = "Kestrova Name Of Exactly 32 Byte",
     .nameStyle = NameStyle::Full32},
    {.number = 0x12, .id = "overrun", .name = "Kestrova Overrun", .nameStyle = NameStyle::Overrun,
     .channelStyle = ChannelStyle::Overrun},
    {.number = 0x13, .id = "overrun-error", .initAccepted = false,
     .errorMessage = "Kestrova Overrun Error", .errorOverrun = true},
    {.number = 0x14, .id = "panel-refused", .panel = PanelStyle::Refused},
    {.number = 0x15, .id = "reentrant", .name = "Kestrova Reentrant", .panel = PanelStyle::ClickCheck},
    {.number = 0x16, .id = "slow", .name = "Kestrova Slow", .initDelayMs = 200,
     .releaseDelayMs = 200},
    {.number = 0x17, .id = "lie-max", .name = "Kestrova Lies Max", .inputs = MaxLong, .outputs = 33,
     .channelStyle = ChannelStyle::Odd, .granularity = -2, .currentRate = NaN},
    {.number = 0x18, .id = "lie-neg", .name = "Kestrova Lies Negative", .inputs = 33,
     .outputs = -1, .channelStyle = ChannelStyle::Odd, .minSize = -64, .maxSize = MinLong,
     .preferredSize = MaxLong, .granularity = MinLong, .currentRate = Infinity,
     .inputLatency = -1, .outputLatency = MinLong},
    {.number = 0x19, .id = "lie-big", .name = "Kestrova Lies Big", .inputs = MinLong,
     .outputs = 1, .channelStyle = ChannelStyle::Odd, .currentRate = 1e12},
    {.number = 0x1A, .id = "twin-a", .name = "Kestrova Twin A"},
    {.number = 0x1B, .id = "twin-b", .name = "Kestrova Twin B"},
    // Drivers that take their host's process down: only a host that checks
    // each driver in a process of its own survives them.
    {.number = 0x1C, .id = "crash-init", .name = "Kestrova Crashes In Init",
     .fault = Fault::AccessViolation, .faultIn = "init"},
    {.number = 0x1D, .id = "crash-channelinfo", .name = "Kestrova Crashes In Channel Info",
     .fault = Fault::AccessViolation, .faultIn = "getChannelInfo"},
    {.number = 0x1E, .id = "exit-buffers", .name = "Kestrova Exits In Buffer Sizes",
     .fault = Fault::ExitProcess, .faultIn = "getBufferSize"},
    {.number = 0x1F, .id = "hang-init", .name = "Kestrova Hangs In Init", .fault = Fault::Hang,
     .faultIn = "init"},
    {.number = 0x20, .id = "overflow-rate", .name = "Kestrova Overflows In Sample Rate",
     .fault = Fault::StackOverflow, .faultIn = "getSampleRate"},
    {.number = 0x21, .id = "abort-latencies", .name = "Kestrova Aborts In Latencies",
     .fault = Fault::Abort, .faultIn = "getLatencies"},
    // Text that a report or a JSON writer must pass on as it is.
    {.number = 0x22, .id = "hostile-text", .name = "K\"q\" \\ \t\x01\x7f\xe9\xff \"end\"",
     .channelStyle = ChannelStyle::Hostile},
    // Answers that break the interface's contract in smaller ways.
    {.number = 0x23, .id = "channel-echo", .name = "Kestrova Channel Echo",
     .channelStyle = ChannelStyle::Echo},
    {.number = 0x24, .id = "same-names", .name = "Kestrova Same Channel Names",
     .channelStyle = ChannelStyle::Same},
    {.number = 0x25, .id = "unnamed", .name = "Kestrova Unnamed Channels",
     .channelStyle = ChannelStyle::Unnamed},
    {.number = 0x26, .id = "slow-init", .name = "Kestrova Slow Init", .initDelayMs = 1200},
    // The classic off-by-one: a 32-character name and its NUL, 33 bytes.
    {.number = 0x27, .id = "name33", .name = "Kestrova Name Of Exactly 32 Byte"},
    // Streaming drivers: the first honest, each other one breaking one thing.
    Streaming(0x40, "stream", "Kestrova Stream Honest", StreamFault::None),
    Streaming(0x41, "stream-short-latencies", "Kestrova Stream Short Latency", StreamFault::ShortLatencies),
    Streaming(0x42, "stream-jitter", "Kestrova Stream Jitter", StreamFault::Jitter),
    Streaming(0x43, "stream-skips", "Kestrova Stream Skips Buffers", StreamFault::SkipsBuffers),
    Streaming(0x44, "stream-fast-clock", "Kestrova Stream Fast Clock", StreamFault::FastClock),
    Streaming(0x45, "stream-position-stuck", "Kestrova Stream Stuck Position", StreamFault::PositionStuck),
    Streaming(0x46, "stream-position-swapped", "Kestrova Stream Swapped Words", StreamFault::PositionSwapped),
    Streaming(0x47, "stream-unasked-timeinfo", "Kestrova Stream Unasked Info", StreamFault::UnaskedTimeInfo),
    Streaming(0x48, "stream-callback-in-start", "Kestrova Stream Early Callback", StreamFault::CallbackInStart),
    Streaming(0x49, "stream-callback-after-stop", "Kestrova Stream Late Callback", StreamFault::CallbackAfterStop),
    Streaming(0x4A, "stream-reset-request", "Kestrova Stream Reset Request", StreamFault::ResetRequest),
    Streaming(0x4B, "stream-no-callbacks", "Kestrova Stream No Callbacks", StreamFault::NoCallbacks),
    Streaming(0x4C, "stream-hang-stop", "Kestrova Stream Hangs In Stop", StreamFault::HangsInStop),
    Streaming(0x4D, "stream-crash-thread", "Kestrova Stream Thread Crash", StreamFault::CrashesInThread),
    Streaming(0x4E, "stream-rates-refused-running", "Kestrova Stream Busy Rates", StreamFault::RatesRefusedRunning),
    Streaming(0x4F, "stream-time-flags-zero", "Kestrova Stream Flags Zero", StreamFault::TimeFlagsZero),
    Streaming(0x50, "stream-index-stuck", "Kestrova Stream Index Stuck", StreamFault::IndexStuck),
    Streaming(0x51, "stream-position-jumps", "Kestrova Stream Position Jumps", StreamFault::PositionJumps),
    Streaming(0x52, "stream-rate-not-restored", "Kestrova Stream Sticky Rate", StreamFault::RateNotRestored),
    // Loops: output k returns on input k (LoopDesign.h), each breaking one
    // thing of the honest loop, the last in every sample type.
    Looping(0x53, "loop-honest", "Kestrova Loop Honest", LoopStyle::Honest),
    Looping(0x54, "loop-misreported", "Kestrova Loop Misreported", LoopStyle::Misreported),
    Looping(0x55, "loop-half-sample", "Kestrova Loop Half Sample", LoopStyle::HalfSample),
    Looping(0x56, "loop-inverted", "Kestrova Loop Inverted", LoopStyle::Inverted),
    Looping(0x57, "loop-quieter", "Kestrova Loop Quieter Noisy", LoopStyle::Quieter),
    Looping(0x58, "loop-unwired", "Kestrova Loop Unwired", LoopStyle::Unwired),
    Looping(0x59, "loop-drops-buffer", "Kestrova Loop Drops Buffer", LoopStyle::DropsBuffer),
    Looping(0x5A, "loop-clicks", "Kestrova Loop Clicks", LoopStyle::Clicks),
    {.number = 0x5B, .id = "loop-types", .name = "Kestrova Loop Every Type", .inputs = 19,
     .outputs = 19, .channelStyle = ChannelStyle::EveryType, .inputLatency = 256 + ConverterFrames,
     .outputLatency = 256, .loop = LoopStyle::Honest},
    // Habits: healthy drivers that are no metronome, each doing one thing
    // real hardware does; the last two break one thing beside a habit,
    // which the habit must not hide.
    Habitual(0x80, "habit-late-lock", "Kestrova Habit Late Lock", Habit::LateLock),
    Habitual(0x81, "habit-bursts-two", "Kestrova Habit Bursts Of Two", Habit::BurstsOfTwo),
    Habitual(0x82, "habit-bursts-four", "Kestrova Habit Bursts Of Four", Habit::BurstsOfFour),
    Habitual(0x83, "habit-first-in-start", "Kestrova Habit First In Start", Habit::FirstInStart),
    {.number = 0x84, .id = "habit-adat", .name = "Kestrova Habit ADAT Channels", .inputs = 16,
     .outputs = 16, .rateMask = 0x1F8, .inputLatency = 256, .outputLatency = 256,
     .habit = Habit::AdatChannels},
    Habitual(0x85, "habit-resync", "Kestrova Habit Resync", Habit::Resync),
    Habitual(0x86, "habit-wide-jitter", "Kestrova Habit Wide Jitter", Habit::WideJitter),
    Habitual(0x87, "habit-usb-jitter", "Kestrova Habit USB Jitter", Habit::UsbJitter),
    Habitual(0x88, "habit-counter", "Kestrova Habit Running Counter", Habit::RunningCounter),
    {.number = 0x89, .id = "habit-loop-late-lock", .name = "Kestrova Habit Loop Late Lock",
     .inputLatency = 256 + ConverterFrames, .outputLatency = 256, .loop = LoopStyle::Honest,
     .habit = Habit::LateLock},
    Habitual(0x8A, "habit-late-lock-skip", "Kestrova Habit Lock Then Skip", Habit::LateLock,
             StreamFault::SkipsOnce),
    Habitual(0x8B, "habit-counter-swapped", "Kestrova Habit Counter Swapped",
             Habit::RunningCounter, StreamFault::PositionSwapped),
    // For kestrova-cli stream --matrix: each wrong at some settings only
    // (sizes in powers of two), keeping its rate across processes; no
    // period under 2.5 ms, which the engine's thread cannot keep under
    // Wine's 1 ms timer. The latency loop reports its latencies at 256
    // frames whatever the size: right at 256 only, its true round trip
    // 2 x size + 37 frames.
    Matrixed(0x70, "matrix-latency", "Kestrova Matrix Latency", 0x18, 48000, {128, 1024, 256},
             MatrixFault::LatencyOfPreferred, 0, 0, LoopStyle::Honest),
    Matrixed(0x71, "matrix-refuses-rate", "Kestrova Matrix Refuses Rate", 0x58, 48000, {256, 1024, 512},
             MatrixFault::RefusesRateAtSmallest, 96000),
    Matrixed(0x72, "matrix-glitches", "Kestrova Matrix Glitches Small", 0x18, 48000, {128, 512, 256},
             MatrixFault::GlitchesAtSmallest),
    Matrixed(0x73, "matrix-crashes", "Kestrova Matrix Crashes Once", 0x58, 44100, {256, 512, 256},
             MatrixFault::CrashesAtSetting, 48000, 256),
};

}  // namespace

const Profile* FindProfile(uint8_t number)
{
    for (const Profile& profile : Profiles)
        if (profile.number == number)
            return &profile;
    return nullptr;
}
