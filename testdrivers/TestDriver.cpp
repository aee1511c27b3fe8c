/*
 * Implements the ASIO driver's COM object for one Profile: each method logs its call, then answers
 * as the profile's fields say. A state walk gates the calls: init moves Loaded to Initialised,
 * createBuffers to Prepared, start to Running, and stop and disposeBuffers lead back. buffers_
 * holds the host's buffers, loop_ the loopback, and delivery_ the callback thread that follows a
 * StreamPlan built in start. A profile that keeps its rate stores each rate it accepts under the
 * current user's registry key, and the next driver created for it starts there. A fault named by
 * faultIn strikes inside log when that method is entered.
 */
#include "testdrivers/TestDriver.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "handles/win/Handle.h"
#include "testdrivers/Crash.h"
#include "testdrivers/DriverLog.h"
#include "testdrivers/LoopDesign.h"
#include "testdrivers/Module.h"
#include "testdrivers/SampleTypes.h"
#include "testdrivers/StreamPlan.h"

namespace {

// How far the overrunning styles write: well past the host's fields, but
// within the 512 bytes a careful host has room for.
constexpr size_t OverrunTextBytes = 232;
constexpr size_t OverrunErrorBytes = 324;

// `text` followed by `fill` up to `bytes` - 1 characters, then a NUL.
void writePadded(char* destination, const char* text, char fill, size_t bytes)
{
    // Copying into a string first lets destination and text be the same buffer, as the Odd channel
    // style uses.
    std::string padded(text);
    // resize truncates a longer text as well as padding a shorter one, so exactly bytes - 1
    // characters precede the NUL that c_str supplies and memcpy copies.
    padded.resize(bytes - 1, fill);
    std::memcpy(destination, padded.c_str(), bytes);
}

// The clocks the engine can run: a current rate it could not keep, or keep
// only as a busy loop, makes start answer ASE_NoClock.
constexpr double SlowestClock = 1000;
// Both bounds are inclusive in hasUsableClock: 1000 Hz and 1 MHz pass, NaN and infinity fail.
constexpr double FastestClock = 1e6;

// Writes the host's record in place from the profile's channel style; the channel number is used
// as the host sent it.
void fillChannel(const Profile& profile, ASIOChannelInfo& info)
{
    const ChannelStyle style = profile.channelStyle;
    const int32_t channel = info.channel;
    const char* direction = info.isInput ? "In" : "Out";
    char name[40];
    switch (style) {
    case ChannelStyle::Plain:
    case ChannelStyle::Overrun:
    case ChannelStyle::Echo:
    case ChannelStyle::Same:
    case ChannelStyle::Unnamed:
    case ChannelStyle::EveryType:
        // Even channels are active and odd ones are not, except that every channel of EveryType is
        // active: channel 3 gives 0 in Plain and 1 in EveryType.
        info.isActive = channel % 2 == 0 || style == ChannelStyle::EveryType ? 1 : 0;
        info.channelGroup = info.isInput ? 0 : 1;
        info.type = ChannelSampleType(profile, channel);
        // Names count from 1: input channel 0 is "In 1".
        std::snprintf(name, sizeof name, "%s %d", direction, channel + 1);
        // Overrun writes 231 characters and a NUL, well past the 32-byte name field.
        if (style == ChannelStyle::Overrun)
            writePadded(info.name, name, '#', OverrunTextBytes);
        else if (style == ChannelStyle::Same)
            std::strcpy(info.name, "Channel");
        else if (style == ChannelStyle::Unnamed)
            info.name[0] = '\0';
        else
            std::strcpy(info.name, name);
        // The record goes back with another channel number than was asked: asked for 0, it answers
        // 100.
        if (style == ChannelStyle::Echo)
            info.channel = channel + 100;
        break;
    case ChannelStyle::Odd:
        // Values outside the usual 0 or 1 and a negative group.
        info.isActive = 2;
        info.channelGroup = -7;
        info.type = ChannelSampleType(profile, channel);
        std::snprintf(name, sizeof name, "Odd %s %02d", direction, channel);
        // "Odd In 03" becomes 32 characters ending in '~'; only those 32 are copied, so info.name
        // ends without a terminator.
        writePadded(name, name, '~', 33);
        std::memcpy(info.name, name, 32);  // no NUL
        break;
    case ChannelStyle::Hostile:
        info.isActive = 1;
        info.channelGroup = 0;
        info.type = ChannelSampleType(profile, channel);
        // The name carries a quote, a backslash, a control byte and two bytes above 0x7F.
        std::snprintf(name, sizeof name, "%s\"%d\\\x01\x80\xe9", direction, channel);
        std::strcpy(info.name, name);
        break;
    // Leaves the record as the host sent it.
    case ChannelStyle::Refused:
        break;
    }
}

// Every window below `parent` whose text is `text`, at any depth.
struct ChildSearch {
    const char* text;
    HWND found;
};

// Returning FALSE ends EnumChildWindows at the first match; a text of 64 characters or more is cut
// to 63 and never matches.
BOOL CALLBACK matchChild(HWND window, LPARAM context)
{
    auto& search = *reinterpret_cast<ChildSearch*>(context);
    char text[64];
    if (GetWindowTextA(window, text, sizeof text) > 0 && std::strcmp(text, search.text) == 0) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

HWND findCheckButton()
{
    // Looks among top-level windows for that exact title; EnumChildWindows then visits its
    // descendants at any depth.
    const HWND window = FindWindowA(nullptr, "Kestrova 1.00");
    if (!window)
        return nullptr;
    ChildSearch search{"&Check", nullptr};
    EnumChildWindows(window, matchChild, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Runs the thread's messages for `milliseconds`, as a modal panel would.
void pumpMessages(DWORD milliseconds)
{
    // Unsigned subtraction below keeps the elapsed time right across a GetTickCount wrap.
    const DWORD begin = GetTickCount();
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            // WM_QUIT is posted again so that a message loop further out on this thread still sees
            // it.
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                return;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        const DWORD elapsed = GetTickCount() - begin;
        if (elapsed >= milliseconds)
            return;
        // Sleeps until the time left runs out or any message arrives; the loop then drains it.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - elapsed, QS_ALLINPUT);
    }
}

// Deep enough to exhaust any thread's stack long before `depth` wraps; the
// frame is used, so it stays.
__attribute__((noinline)) int recurse(int depth)
{
    // Each call holds a volatile 1 KB frame, so the stack grows until the thread runs out of it.
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return depth < 0 ? 0 : recurse(depth + 1) + frame[0];
}

// Where a profile that keeps its rate keeps it, as text.
constexpr const char* KeptRatesKey = "Software\\Kestrova Test Drivers";

// Falls back to currentRate when the profile keeps no rate, the key or value is missing, the value
// is not REG_SZ, or its text does not start with a number.
double KeptRate(const Profile& profile)
{
    HKEY opened = nullptr;
    if (!profile.keepsRate ||
        RegOpenKeyExA(HKEY_CURRENT_USER, KeptRatesKey, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
        return profile.currentRate;
    const RegistryKeyHandle key(opened);
    char text[40] = {};
    // One byte short of the buffer, so the zeroed last byte ends the text even if the stored value
    // has no NUL.
    DWORD size = sizeof text - 1;
    DWORD type = 0;
    if (RegQueryValueExA(key.get(), profile.id, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return profile.currentRate;
    char* end = nullptr;
    const double rate = std::strtod(text, &end);
    // strtod reads a leading number: "48000" gives 48000, while text with no number leaves end at
    // text.
    return end != text ? rate : profile.currentRate;
}

// Creates the key when absent; does nothing for a profile that keeps no rate.
void KeepRate(const Profile& profile, double rate)
{
    HKEY created = nullptr;
    if (!profile.keepsRate ||
        RegCreateKeyExA(HKEY_CURRENT_USER, KeptRatesKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &created, nullptr) !=
            ERROR_SUCCESS)
        return;
    const RegistryKeyHandle key(created);
    char text[40];
    // Seventeen significant digits let strtod read back the very double written; 48000 is stored
    // as "48000", and length + 1 includes its NUL.
    const int length = std::snprintf(text, sizeof text, "%.17g", rate);
    RegSetValueExA(key.get(), profile.id, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(length + 1));
}

}  // namespace

// rate_ starts at a rate an earlier process may have kept, so a matrix profile can start away from
// its currentRate.
TestDriver::TestDriver(const Profile& profile, const CLSID& clsid)
    : profile_(profile), clsid_(clsid), rate_(KeptRate(profile))
{
    DriverCreated();
    log("created");
}

TestDriver::~TestDriver()
{
    // Released while running, or with a late callback still to come.
    delivery_.stop();
    DriverDestroyed();
    log("destroyed");
}

void TestDriver::log(const char* method, const char* details) const
{
    // Nothing is written from the delivery thread, but the fault check below still runs there.
    if (!delivery_.isCurrentThread())
        LogLine("%s %s%s%s live=%ld", profile_.id, method, *details ? " " : "", details,
                LiveDrivers());
    // Strikes only when the method name equals faultIn exactly, after that call's line is written,
    // so the log shows where the process went down.
    if (profile_.fault != Fault::None && std::strcmp(method, profile_.faultIn) == 0)
        fail();
}

void TestDriver::fail() const
{
    LogLine("%s fails", profile_.id);
    // Abort, ExitProcess and Hang never return; for None only the line is written.
    switch (profile_.fault) {
    case Fault::None:
        break;
    case Fault::AccessViolation:
        WriteToNowhere();
        break;
    case Fault::StackOverflow:
        recurse(0);
        break;
    case Fault::Abort:
        std::abort();
    case Fault::ExitProcess:
        ExitProcess(42);
    case Fault::Hang:
        for (;;)
            Sleep(INFINITE);
    }
}

// Answers IUnknown and the driver's own class id, which ASIO hosts pass as the interface id.
HRESULT STDMETHODCALLTYPE TestDriver::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, clsid_)) {
        *object = static_cast<IAsioDriver*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE TestDriver::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&references_));
}

ULONG STDMETHODCALLTYPE TestDriver::Release()
{
    // The count is kept in a local, so nothing of the object is read after delete.
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) {
        log("Release", "last");
        if (profile_.releaseDelayMs)
            Sleep(profile_.releaseDelayMs);
        delete this;
    }
    return static_cast<ULONG>(left);
}

// Only Loaded becomes Initialised, so a repeated init leaves Prepared or Running as they are; the
// answer still follows initAccepted alone.
ASIOBool TestDriver::init(void* sysHandle)
{
    log("init", sysHandle ? "sysHandle=set" : "sysHandle=null");
    if (profile_.initDelayMs)
        Sleep(profile_.initDelayMs);
    if (profile_.initAccepted && state_ == State::Loaded)
        state_ = State::Initialised;
    return profile_.initAccepted ? 1 : 0;
}

void TestDriver::getDriverName(char* name)
{
    log("getDriverName");
    // Nothing leaves the host's buffer untouched; Full32 copies 32 bytes with no NUL; Text copies
    // the whole name, 33 bytes for name33.
    switch (profile_.nameStyle) {
    case NameStyle::Text:
        std::strcpy(name, profile_.name);
        break;
    case NameStyle::Nothing:
        break;
    case NameStyle::Full32:
        std::memcpy(name, profile_.name, 32);
        break;
    case NameStyle::Overrun:
        writePadded(name, profile_.name, '.', OverrunTextBytes);
        break;
    }
}

int32_t TestDriver::getDriverVersion()
{
    log("getDriverVersion");
    return profile_.version;
}

void TestDriver::getErrorMessage(char* text)
{
    log("getErrorMessage");
    // The overrun writes 323 characters and a NUL.
    if (profile_.errorOverrun)
        writePadded(text, profile_.errorMessage, '!', OverrunErrorBytes);
    else
        std::strcpy(text, profile_.errorMessage);
}

// The checks run in order: state, clock, then the matrix crash, before the state becomes Running.
ASIOError TestDriver::start()
{
    char details[96];
    std::snprintf(details, sizeof details, "size=%ld rate=%.1f callback=%s",
                  static_cast<long>(bufferSize_), rate_,
                  timeInfo_ ? "bufferSwitchTimeInfo" : "bufferSwitch");
    log("start", state_ == State::Prepared ? details : "");
    if (state_ != State::Prepared)
        return ASE_InvalidMode;
    if (!hasUsableClock())
        return ASE_NoClock;
    // Exact comparisons: matrix-crashes fails at 48000 Hz and 256 frames, but starts at 44100 Hz.
    if (profile_.matrixFault == MatrixFault::CrashesAtSetting && rate_ == profile_.matrixRate &&
        bufferSize_ == profile_.matrixBuffer) {
        LogLine("%s fails", profile_.id);
        WriteToNowhere();
    }
    state_ = State::Running;
    // Running with no delivery at all: no callback ever comes.
    if (profile_.streamFault == StreamFault::NoCallbacks)
        return ASE_OK;
    loop_.start(rate_);
    // The glitching matrix profile skips buffers only at its smallest size.
    const StreamFault fault =
        profile_.matrixFault == MatrixFault::GlitchesAtSmallest && bufferSize_ == profile_.minSize
            ? StreamFault::SkipsBuffers
            : profile_.streamFault;
    const DeliverySetup setup{StreamPlan(fault, bufferSize_, profile_.habit, rate_),
                              fault, callbacks_, timeInfo_, rate_, bufferSize_,
                              loop_.empty() ? nullptr : &loop_};
    // CallbackInStart wins over the FirstInStart habit.
    FirstSwitch first = FirstSwitch::AfterStart;
    if (profile_.streamFault == StreamFault::CallbackInStart)
        first = FirstSwitch::InStartHere;
    else if (profile_.habit == Habit::FirstInStart)
        first = FirstSwitch::InStartOnThread;
    // A delivery that cannot start leaves the driver Prepared, so the host may try again.
    if (!delivery_.start(setup, first)) {
        state_ = State::Prepared;
        return ASE_HWMalfunction;
    }
    return ASE_OK;
}

ASIOError TestDriver::stop()
{
    log("stop");
    // A stop when not running is a harmless ASE_OK.
    if (state_ != State::Running)
        return ASE_OK;
    switch (profile_.streamFault) {
    case StreamFault::CallbackAfterStop:
        state_ = State::Prepared;
        // The state is already Prepared when a callback still arrives after stop returns.
        delivery_.stopLate();
        return ASE_OK;
    case StreamFault::HangsInStop:
        // Delivery ends before the hang, so no callbacks come while stop never returns.
        delivery_.stop();
        LogLine("%s fails", profile_.id);
        for (;;)
            Sleep(INFINITE);
    default:
        delivery_.stop();
        state_ = State::Prepared;
        logDelivery();
        return ASE_OK;
    }
}

void TestDriver::logDelivery() const
{
    // What the engine did, from its own clock: the figures a host's report
    // of this run should agree with.
    const DeliveryRecord record = delivery_.record();
    char details[160];
    // -1 stands for the times when nothing was delivered.
    std::snprintf(details, sizeof details,
                  "delivered=%lld firstAfterStartMs=%.1f lastAfterStartMs=%.1f latestBehindPlanMs=%.1f",
                  static_cast<long long>(record.delivered),
                  record.delivered ? record.firstMs - record.startReturnedMs : -1.0,
                  record.delivered ? record.lastMs - record.startReturnedMs : -1.0, record.latestMs);
    log("stop", details);
}

ASIOError TestDriver::getChannels(int32_t* inputs, int32_t* outputs)
{
    log("getChannels");
    if (profile_.channelsResult != ASE_OK)
        return profile_.channelsResult;
    // answers() supplies the figures, as it does for getBufferSize, getLatencies before buffers,
    // and ADAT's channel check.
    const Profile now = answers();
    *inputs = now.inputs;
    *outputs = now.outputs;
    return ASE_OK;
}

ASIOError TestDriver::getLatencies(int32_t* input, int32_t* output)
{
    log("getLatencies");
    if (profile_.latenciesResult != ASE_OK)
        return profile_.latenciesResult;
    // Once buffers exist the engine's figures replace the profile's; a loop replaces them with
    // what its design reports, and LatencyOfPreferred replaces those again with the figures at the
    // preferred size, so matrix-latency at 1024 frames still reports as at 256.
    if (state_ == State::Prepared || state_ == State::Running) {
        DriverLatencies engine = engineLatencies();
        if (profile_.loop != LoopStyle::None)
            engine = DesignLoop(profile_.loop, engine, bufferSize_, rate_).reported;
        if (profile_.matrixFault == MatrixFault::LatencyOfPreferred)
            engine = DesignLoop(profile_.loop,
                                EngineLatencies(profile_.streamFault, profile_.preferredSize,
                                                profile_.outputReadyResult == ASE_OK),
                                profile_.preferredSize, rate_)
                         .reported;
        *input = engine.input;
        *output = engine.output;
        return ASE_OK;
    }
    const Profile now = answers();
    *input = now.inputLatency;
    *output = now.outputLatency;
    return ASE_OK;
}

DriverLatencies TestDriver::engineLatencies() const
{
    return EngineLatencies(profile_.streamFault, bufferSize_, profile_.outputReadyResult == ASE_OK);
}

ASIOError TestDriver::getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferred,
                                    int32_t* granularity)
{
    log("getBufferSize");
    if (profile_.buffersResult != ASE_OK)
        return profile_.buffersResult;
    const Profile now = answers();
    *minSize = now.minSize;
    *maxSize = now.maxSize;
    *preferred = now.preferredSize;
    *granularity = now.granularity;
    return ASE_OK;
}

ASIOError TestDriver::canSampleRate(double rate)
{
    char details[48];
    std::snprintf(details, sizeof details, "rate=%.1f", rate);
    log("canSampleRate", details);
    // While running every rate is refused, even one it otherwise accepts.
    if (profile_.streamFault == StreamFault::RatesRefusedRunning && state_ == State::Running)
        return ASE_NoClock;
    return acceptsRate(rate) ? ASE_OK : ASE_NoClock;
}

bool TestDriver::acceptsRate(double rate) const
{
    // Bit k of rateMask accepts StandardRates[k]: mask 0x18 accepts entries 3 and 4 only, mask 0
    // none. Comparison is exact, so 44100.9 is never accepted.
    for (int k = 0; k < 9; ++k)
        if (rate == StandardRates[k] && (profile_.rateMask >> k & 1u))
            return true;
    return false;
}

bool TestDriver::hasUsableClock() const
{
    // NaN and infinity fail isfinite; 1e12 is too fast; 12345.678 passes.
    return profile_.rateResult == ASE_OK && std::isfinite(rate_) && rate_ >= SlowestClock &&
           rate_ <= FastestClock;
}

ASIOError TestDriver::getSampleRate(double* rate)
{
    log("getSampleRate");
    if (profile_.rateResult != ASE_OK)
        return profile_.rateResult;
    *rate = rate_;
    return ASE_OK;
}

ASIOError TestDriver::setSampleRate(double rate)
{
    char details[48];
    std::snprintf(details, sizeof details, "rate=%.1f", rate);
    log("setSampleRate", details);
    if (state_ == State::Running)
        return ASE_InvalidMode;
    if (!acceptsRate(rate))
        return ASE_NoClock;
    // The same rate succeeds before the sticky check, without storing it or telling the host.
    if (rate == rate_)
        return ASE_OK;
    // After one change every other rate is refused, including the one it started at.
    if (profile_.streamFault == StreamFault::RateNotRestored && rateChanged_)
        return ASE_NoClock;
    rate_ = rate;
    rateChanged_ = true;
    KeepRate(profile_, rate);
    // A host that holds buffers hears of the change as of any other.
    if (state_ == State::Prepared && callbacks_->sampleRateDidChange)
        callbacks_->sampleRateDidChange(rate);
    return ASE_OK;
}

ASIOError TestDriver::getClockSources(void*, int32_t* count)
{
    log("getClockSources");
    if (count)
        *count = 0;
    return ASE_OK;
}

ASIOError TestDriver::setClockSource(int32_t)
{
    log("setClockSource");
    return ASE_OK;
}

ASIOError TestDriver::getSamplePosition(void* position, void* timeStamp)
{
    log("getSamplePosition");
    // Both pointers are required; until running with a buffer delivered it answers
    // ASE_SPNotAdvancing.
    if (!position || !timeStamp)
        return ASE_InvalidParameter;
    Words64 frames;
    Words64 time;
    if (state_ != State::Running || !delivery_.lastPosition(frames, time))
        return ASE_SPNotAdvancing;
    std::memcpy(position, &frames, sizeof frames);
    std::memcpy(timeStamp, &time, sizeof time);
    return ASE_OK;
}

ASIOError TestDriver::getChannelInfo(ASIOChannelInfo* info)
{
    char details[48];
    std::snprintf(details, sizeof details, "channel=%ld isInput=%ld", static_cast<long>(info->channel),
                  static_cast<long>(info->isInput));
    log("getChannelInfo", details);
    if (profile_.channelStyle == ChannelStyle::Refused)
        return ASE_NotPresent;
    // Only this habit checks the range; other profiles answer any channel number.
    if (profile_.habit == Habit::AdatChannels) {
        // A channel the rate has taken away is not there.
        const Profile now = answers();
        if (info->channel < 0 || info->channel >= (info->isInput ? now.inputs : now.outputs))
            return ASE_InvalidParameter;
    }
    fillChannel(profile_, *info);
    return ASE_OK;
}

ASIOError TestDriver::createBuffers(void* infos, int32_t count, int32_t size, void* callbacks)
{
    char details[48];
    std::snprintf(details, sizeof details, "count=%ld size=%ld", static_cast<long>(count),
                  static_cast<long>(size));
    log("createBuffers", details);
    // Only from Initialised: a second createBuffers without disposeBuffers is refused.
    if (state_ != State::Initialised)
        return ASE_InvalidMode;
    if (!callbacks)
        return ASE_InvalidParameter;
    // matrix-refuses-rate refuses 256 frames at 96000 Hz only.
    if (profile_.matrixFault == MatrixFault::RefusesRateAtSmallest && rate_ == profile_.matrixRate &&
        size == profile_.minSize)
        return ASE_InvalidMode;
    const ASIOError made = buffers_.create(answers(), static_cast<BufferInfo*>(infos), count, size);
    if (made != ASE_OK)
        return made;
    // Set before loop_.prepare, which takes engineLatencies, itself read from bufferSize_.
    bufferSize_ = size;
    if (profile_.loop != LoopStyle::None &&
        !loop_.prepare(profile_, engineLatencies(), static_cast<const BufferInfo*>(infos), count, size)) {
        // A failed loop leaves the driver Initialised with no buffers held.
        buffers_.release();
        return ASE_NoMemory;
    }
    // The host's callback record is used through this pointer until disposeBuffers.
    callbacks_ = static_cast<const HostCallbacks*>(callbacks);
    timeInfo_ = agreeOnCallbacks(*callbacks_);
    state_ = State::Prepared;
    return ASE_OK;
}

// Without asioMessage, time info is used only by the unasked profile. Otherwise it asks whether
// EngineVersion and SupportsTimeInfo are supported and the engine version, ignoring those answers,
// then uses time info only when the host answers 1 to SupportsTimeInfo.
bool TestDriver::agreeOnCallbacks(const HostCallbacks& host) const
{
    const bool unasked = profile_.streamFault == StreamFault::UnaskedTimeInfo;
    if (!host.asioMessage)
        return unasked;
    host.asioMessage(SelectorSupported, EngineVersion, nullptr, nullptr);
    if (!unasked)
        host.asioMessage(SelectorSupported, SupportsTimeInfo, nullptr, nullptr);
    host.asioMessage(EngineVersion, 0, nullptr, nullptr);
    if (unasked)
        return true;
    return host.asioMessage(SupportsTimeInfo, 0, nullptr, nullptr) == 1;
}

ASIOError TestDriver::disposeBuffers()
{
    log("disposeBuffers");
    // Disposing while running stops delivery first.
    if (state_ == State::Running) {
        delivery_.stop();
        state_ = State::Prepared;
    }
    if (state_ != State::Prepared)
        return ASE_InvalidMode;
    // A late callback's thread may still be on its way.
    delivery_.join();
    loop_.release();
    buffers_.release();
    callbacks_ = nullptr;
    state_ = State::Initialised;
    return ASE_OK;
}

ASIOError TestDriver::controlPanel()
{
    switch (profile_.panel) {
    case PanelStyle::Ok:
        log("controlPanel");
        return ASE_OK;
    case PanelStyle::Refused:
        log("controlPanel");
        return ASE_NotPresent;
    case PanelStyle::ClickCheck:
        break;
    }
    // Posts a click to the Check button of the "Kestrova 1.00" window and runs messages for a
    // second, so a host whose handler calls the driver again does so while controlPanel is still
    // under way.
    const HWND button = findCheckButton();
    log("controlPanel", button ? "clicks Check" : "finds no window");
    if (button) {
        PostMessageA(button, BM_CLICK, 0, 0);
        pumpMessages(1000);
        log("controlPanel", "returns");
    }
    return ASE_OK;
}

ASIOError TestDriver::future(int32_t selector, void*)
{
    char details[32];
    std::snprintf(details, sizeof details, "selector=%ld", static_cast<long>(selector));
    log("future", details);
    // Every selector is refused.
    return ASE_NotPresent;
}

ASIOError TestDriver::outputReady()
{
    log("outputReady");
    // When this is not ASE_OK, engine latencies add a buffer of output.
    return profile_.outputReadyResult;
}
