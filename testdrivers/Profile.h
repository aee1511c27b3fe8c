#pragma once
// One behaviour of the test driver. Each profile is its own COM class; the
// defaults describe a plain, well-behaved 2-in/2-out driver that also streams
// honestly, and each table entry states only where it differs.

#include <cstdint>

#include "devicecheck/asio.h"

enum class NameStyle {
    Text,       // the name with its NUL
    Nothing,    // writes nothing
    Full32,     // exactly 32 bytes, no NUL
    Overrun,    // 232 bytes: far past the 32-byte buffer
};

enum class ChannelStyle {
    Plain,      // "In 1", "Out 1"...: active on even channels, Int32LSB
    Odd,        // isActive 2, unknown and rare type codes, 32-byte names
    Refused,    // refuses without writing anything
    Overrun,    // a 232-byte channel name
    Hostile,    // names of quotes, backslashes, control characters, bytes above 0x7F
    Echo,       // as Plain, but answers for another channel index than it was asked
    Same,       // every channel of a direction called "Channel"
    Unnamed,    // as Plain, with empty names
    EveryType,  // as Plain, all active, channel k of the k-th PCM type (SampleTypes.cpp), the last DSD
};

enum class PanelStyle {
    Ok,
    Refused,
    // Clicks "&Check" on the "Kestrova 1.00" window and pumps messages,
    // like a panel that keeps the host's window alive.
    ClickCheck,
};

// How a driver that fails hard fails, in the method named by `faultIn`.
enum class Fault {
    None,
    AccessViolation,  // writes to an address nobody owns
    StackOverflow,    // recurses without end
    Abort,            // the C runtime's abort()
    ExitProcess,      // ends the host's process with exit code 42
    Hang,             // never returns
};

// What a driver gets wrong while streaming; each breaks one thing and keeps
// the rest of the honest engine.
enum class StreamFault {
    None,
    ShortLatencies,     // after createBuffers: input size/8, output size/4
    Jitter,             // every 4th callback 0.8 period late, the next on time, other gaps +-20 %
    SkipsBuffers,       // every 20th buffer never comes; position and time go on as if it had
    FastClock,          // periods 0.5 % short; the time record still says the nominal rate
    PositionStuck,      // position 0, still flagged valid
    PositionSwapped,    // the position's high and low words exchanged
    UnaskedTimeInfo,    // never asks selector 7, calls bufferSwitchTimeInfo all the same
    CallbackInStart,    // the first callback before start returns, on the caller's thread
    CallbackAfterStop,  // one more callback 10 ms after stop returns, from a thread then ending
    ResetRequest,       // asks for a reset (asioMessage 3) after one second
    NoCallbacks,        // start succeeds and nothing ever comes
    HangsInStop,        // stop ends the callbacks, then never returns
    CrashesInThread,    // an access violation in the delivery thread after half a second
    RatesRefusedRunning,  // canSampleRate answers ASE_NoClock to every rate while running
    TimeFlagsZero,      // time record flags 0: neither system time nor position valid
    IndexStuck,         // index always 0
    PositionJumps,      // every 20th callback the position gains an extra buffer
    RateNotRestored,    // setSampleRate takes the first change only
    SkipsOnce,          // one buffer, the first due 1 s or more into the plan, never comes
};

// What a healthy driver does that a metronome would not. None of it is a
// fault: each one plays a habit of real hardware, with values of its own.
enum class Habit {
    None,
    LateLock,        // the clock locks 180 ms after start; buffers come from then, steady
    BurstsOfTwo,     // two buffers back to back every two periods, each before its plan
    BurstsOfFour,    // four every four periods
    FirstInStart,    // the first buffer switch inside start, on the driver's own thread
    AdatChannels,    // 8 analog + 8 ADAT each way, ADAT halved at 88.2/96 kHz and again at
                     // 176.4/192; sizes and latencies scale with the rate
    Resync,          // once its clock has settled, a resync request and a latencies change
    WideJitter,      // each callback held back at random by up to 2 periods; stamps exact
    UsbJitter,       // each callback held back at random by up to 2 ms; stamps exact
    RunningCounter,  // the position is a hardware counter 1 s short of 2^32 at start
};

// What comes back on the inputs. In a loop output k returns on input k, as
// through a cable, a fixed number of frames behind (LoopDesign.h has the
// numbers); without one the inputs stay silent.
enum class LoopStyle {
    None,
    Honest,       // a buffer each way and 37 frames of converters, all reported
    Misreported,  // as Honest, with 300 frames more on the output side than reported
    HalfSample,   // converters of 37.5 frames, through a linear-phase filter; reports 37
    Inverted,     // as Honest, polarity inverted
    Quieter,      // as Honest, 6 dB down, with white noise at -80 dBFS
    Unwired,      // nothing returns: noise at -100 dBFS
    DropsBuffer,  // as Honest, but once, at 1.5 s, a buffer of input is skipped
    Clicks,       // as Honest, with 50 one-sample full-scale clicks every 60 ms from 1 s
};

// What a matrix profile (kestrova-cli stream --matrix) gets wrong at some
// settings only; at every other one it is the honest engine.
enum class MatrixFault {
    None,
    LatencyOfPreferred,     // a loop reporting its latencies at the preferred size whatever the size
    RefusesRateAtSmallest,  // createBuffers of the smallest size refused (ASE_InvalidMode) at matrixRate
    GlitchesAtSmallest,     // at the smallest size every 20th buffer never comes, as SkipsBuffers
    CrashesAtSetting,       // an access violation in start at matrixRate with matrixBuffer
};

struct Profile {
    uint8_t number = 0;         // last byte of the class id
    const char* id = "";        // the profile's name in the log
    const char* name = "Kestrova Plain";
    NameStyle nameStyle = NameStyle::Text;
    int32_t version = 1003;
    bool initAccepted = true;
    const char* errorMessage = "Kestrova test driver: no error";
    bool errorOverrun = false;  // writes 324 bytes into the 124-byte buffer
    ASIOError channelsResult = ASE_OK;
    int32_t inputs = 2;
    int32_t outputs = 2;
    ChannelStyle channelStyle = ChannelStyle::Plain;
    ASIOError buffersResult = ASE_OK;
    int32_t minSize = 64;
    int32_t maxSize = 2048;
    int32_t preferredSize = 256;
    int32_t granularity = 32;
    uint32_t rateMask = 0x78;   // over StandardRates: 44100, 48000, 88200, 96000
    ASIOError rateResult = ASE_OK;
    double currentRate = 48000.0;
    ASIOError latenciesResult = ASE_OK;
    int32_t inputLatency = 288;
    int32_t outputLatency = 320;
    ASIOError outputReadyResult = ASE_OK;
    PanelStyle panel = PanelStyle::Ok;
    uint32_t initDelayMs = 0;
    uint32_t releaseDelayMs = 0;
    Fault fault = Fault::None;
    const char* faultIn = "";   // the driver method that fails
    ASIOSampleType sampleType = 18;  // Int32LSB: every channel of the plain styles
    StreamFault streamFault = StreamFault::None;
    LoopStyle loop = LoopStyle::None;
    Habit habit = Habit::None;
    MatrixFault matrixFault = MatrixFault::None;
    double matrixRate = 0;
    int32_t matrixBuffer = 0;
    // The rate is a setting of the driver's, kept across processes (in
    // HKCU\Software\Kestrova Test Drivers, a value named by the id) as a
    // real driver keeps it; otherwise each instance starts at currentRate.
    bool keepsRate = false;
};

// The nine rates the driver may accept, in the host's probe order.
constexpr double StandardRates[9] = {11025, 22050, 32000, 44100, 48000,
                                     88200, 96000, 176400, 192000};

// The profile whose class id ends in `number`, or nullptr.
const Profile* FindProfile(uint8_t number);
