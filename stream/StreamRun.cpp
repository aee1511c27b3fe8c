#include "stream/StreamRun.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "asiohost/AsioDriverInterface.h"
#include "asiohost/AsioStreamRecords.h"
#include "devicecheck/asiodrivers.h"
#include "recording/CallRecord.h"
#include "recording/Outcome.h"
#include "recording/RecordingFactory.h"
#include "loopback/LoopGenerator.h"
#include "loopback/SampleFormat.h"
#include "stream/EventRing.h"
#include "stream/LoopAnalysis.h"
#include "stream/PositionCheck.h"
#include "stream/SampleRing.h"
#include "stream/Summariser.h"
#include "stream/WakeProbe.h"

namespace {

// Room for the events of a few seconds at the highest rates: the run drains
// the ring every few milliseconds.
constexpr size_t RingEvents = 16384;
// How often the run drains the ring and looks at the driver's messages
// after the run (while running it wakes every millisecond).
constexpr double Tick = 0.01;
// How often it says it is alive to the parent.
constexpr double SignOfLife = 0.5;
// How long after stop it waits for callbacks still under way, at most.
constexpr double AfterStopWait = 1.0;

// One output the callbacks fill with silence, as the driver's type wants it.
struct Output {
    void* halves[2] = {};
    size_t bytes = 0;  // one half
};

// The loop's two channels and what runs between them: the signal rendered
// into the output, the input read back and handed to the run.
struct Loop {
    void* output[2] = {};
    SampleFormat outputFormat = SampleFormat::Int32LSB;
    void* input[2] = {};
    SampleFormat inputFormat = SampleFormat::Int32LSB;
    std::unique_ptr<LoopGenerator> generator;
    std::unique_ptr<SampleRing> samples;
    std::vector<float> rendered;  // one buffer each, the callback's own
    std::vector<float> received;
    std::atomic_flag busy = ATOMIC_FLAG_INIT;  // a driver calling back on two threads at once
};

// What the callbacks work with. They find it through `live`, set before
// createBuffers and cleared after disposeBuffers: the callbacks have no
// context argument. They touch the driver's buffers only while `armed`:
// from createBuffers' return, once the lists are whole, to before
// disposeBuffers.
struct Live {
    EventRing ring{RingEvents};
    StreamClock clock;
    std::atomic<HostPhase> phase{HostPhase::BeforeStart};
    std::atomic<bool> armed{false};
    std::vector<Output> outputs;  // sized before createBuffers, never again
    std::atomic<IAsioDriver*> readyDriver{nullptr};  // outputReady after each fill, when it is supported
    std::atomic<bool> timeInfoAgreed{false};
    std::atomic<bool> resetRequested{false};
    std::atomic<uint32_t> latenciesChanged{0};
    std::atomic<int64_t> lastSwitch{0};
    int32_t bufferSize = 0;
    std::atomic<int64_t> switches{0};  // the loop's frame counter, in buffers
    std::atomic<int64_t> startReturned{0};  // when the driver returned, on our clock
    std::atomic<int64_t> stopReturned{0};
    Loop* loop = nullptr;
};

std::atomic<Live*> live{nullptr};
// Callbacks under way: a disarm waits for the ones that may have seen what
// it took away. Sequentially consistent with `live` and `armed`, so a
// callback that counts itself in after the disarm sees it.
std::atomic<int> inside{0};

class Inside {
public:
    Inside() { inside.fetch_add(1); }
    ~Inside() { inside.fetch_sub(1); }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
};

// Waits for the callbacks under way to return, a second at most: one that
// does not is stuck in the driver's own outputReady.
void WaitOutCallbacks(StreamHost& host)
{
    for (int naps = 0; inside.load() > 0 && naps < 1000; ++naps)
        host.sleep(0.001);
}

StreamEvent Stamped(Live& now, CallbackKind kind)
{
    StreamEvent event;
    event.hostNanos = now.clock.nowNanos();
    event.threadId = now.clock.threadId();
    event.kind = kind;
    event.phase = now.phase.load(std::memory_order_relaxed);
    return event;
}

// Real-time: no allocation, no lock, no system call but the clock.
void Switched(Live& now, StreamEvent& event, int32_t index, ASIOBool directProcess)
{
    event.index = index;
    event.directProcess = directProcess;
    now.ring.push(event);
    now.lastSwitch.store(event.hostNanos, std::memory_order_relaxed);
    const int64_t frame = now.switches.fetch_add(1, std::memory_order_relaxed) * now.bufferSize;
    if (!now.armed.load())
        return;
    // A driver that gives another index than 0 or 1 gets nothing written.
    if (index == 0 || index == 1) {
        for (const Output& output : now.outputs)
            if (output.bytes)
                std::memset(output.halves[index], 0, output.bytes);
        Loop* loop = now.loop;
        if (loop && !loop->busy.test_and_set(std::memory_order_acquire)) {
            const auto frames = static_cast<size_t>(now.bufferSize);
            loop->generator->render(frame, loop->rendered.data(), frames);
            WriteSamples(loop->outputFormat, loop->output[index], loop->rendered.data(), frames);
            ReadSamples(loop->inputFormat, loop->input[index], loop->received.data(), frames);
            loop->samples->push(frame, loop->received.data());
            loop->busy.clear(std::memory_order_release);
        }
    }
    if (IAsioDriver* const ready = now.readyDriver.load(std::memory_order_relaxed))
        ready->outputReady();
}

ASIO_CALLBACK void BufferSwitch(int32_t index, ASIOBool directProcess)
{
    const Inside counted;
    Live* now = live.load(std::memory_order_acquire);
    if (!now)
        return;
    StreamEvent event = Stamped(*now, CallbackKind::BufferSwitch);
    Switched(*now, event, index, directProcess);
}

ASIO_CALLBACK AsioTimeRecord* BufferSwitchTimeInfo(AsioTimeRecord* time, int32_t index, ASIOBool directProcess)
{
    const Inside counted;
    Live* now = live.load(std::memory_order_acquire);
    if (!now)
        return nullptr;
    StreamEvent event = Stamped(*now, CallbackKind::BufferSwitchTimeInfo);
    // Only the part a driver must fill: some records are shorter than ours.
    if (time) {
        event.time.speed = time->speed;
        event.time.systemTime = {time->systemTime.hi, time->systemTime.lo};
        event.time.samplePosition = {time->samplePosition.hi, time->samplePosition.lo};
        event.time.sampleRate = time->sampleRate;
        event.time.flags = time->flags;
    }
    Switched(*now, event, index, directProcess);
    return nullptr;
}

ASIO_CALLBACK void SampleRateDidChange(double rate)
{
    const Inside counted;
    Live* now = live.load(std::memory_order_acquire);
    if (!now)
        return;
    StreamEvent event = Stamped(*now, CallbackKind::SampleRateDidChange);
    event.rate = rate;
    now->ring.push(event);
}

// The host's answers as the interface asks; a reset is acted on later, by
// the run, never inside the callback.
int32_t Answer(Live& now, int32_t selector, int32_t value)
{
    switch (selector) {
    case MessageSelectorSupported:
        switch (value) {
        case MessageSelectorSupported:
        case MessageEngineVersion:
        case MessageResetRequest:
        case MessageResyncRequest:
        case MessageLatenciesChanged:
        case MessageSupportsTimeInfo:
            return 1;
        default:
            return 0;
        }
    case MessageEngineVersion: return 2;
    case MessageResetRequest:
        now.resetRequested.store(true);
        return 1;
    case MessageResyncRequest: return 1;
    case MessageLatenciesChanged:
        now.latenciesChanged.fetch_add(1);
        return 1;
    case MessageSupportsTimeInfo:
        now.timeInfoAgreed.store(true);
        return 1;
    default: return 0;
    }
}

ASIO_CALLBACK int32_t AsioMessage(int32_t selector, int32_t value, void*, double*)
{
    const Inside counted;
    Live* now = live.load(std::memory_order_acquire);
    if (!now)
        return 0;
    StreamEvent event = Stamped(*now, CallbackKind::AsioMessage);
    event.selector = selector;
    event.value = value;
    event.answer = Answer(*now, selector, value);
    now->ring.push(event);
    return event.answer;
}

// The phase turns the moment the driver returns from start or stop, not
// when we have recorded and reported the call: a callback in between is no
// callback before start or while stopping.
void Returned(DriverCall call)
{
    Live* now = live.load(std::memory_order_acquire);
    if (!now || (call != DriverCall::Start && call != DriverCall::Stop))
        return;
    const int64_t time = now->clock.nowNanos();
    if (call == DriverCall::Start && now->phase.load() == HostPhase::Starting) {
        now->startReturned.store(time);
        now->phase.store(HostPhase::Running);
    } else if (call == DriverCall::Stop && now->phase.load() == HostPhase::Stopping) {
        now->stopReturned.store(time);
        now->phase.store(HostPhase::Stopped);
    }
}

const AsioCallbacks Callbacks = {&BufferSwitch, &SampleRateDidChange, &AsioMessage, &BufferSwitchTimeInfo};

RequestRefusal NoSuchChannel(bool loop, bool input, int32_t channel, int32_t count)
{
    return {.kind = RequestRefusal::Kind::NoSuchChannel, .loop = loop, .input = input, .channel = channel,
            .count = count};
}

// A channel whose samples the run can neither read nor write: a loop's
// signal, or an output's silence.
RequestRefusal Unfit(bool loop, bool input, int32_t channel, ASIOSampleType type)
{
    return {.kind = RequestRefusal::Kind::SampleType, .loop = loop, .input = input, .channel = channel,
            .sampleType = type};
}

// The numbers a choice names among `count` channels; nullopt or why not.
std::optional<RequestRefusal> Resolve(const ChannelChoice& choice, int32_t count, bool input,
                                      std::vector<int32_t>& channels)
{
    channels.clear();
    if (choice.kind == ChannelChoice::Kind::All)
        for (int32_t channel = 0; channel < count; ++channel)
            channels.push_back(channel);
    if (choice.kind != ChannelChoice::Kind::List)
        return std::nullopt;
    for (const int32_t channel : choice.channels) {
        if (channel >= count)
            return NoSuchChannel(false, input, channel, count);
        channels.push_back(channel);
    }
    return std::nullopt;
}

// Bytes of one sample of `type`; 0 for types we cannot write silence in.
size_t SampleBytes(ASIOSampleType type)
{
    switch (type) {
    case 0: case 16: return 2;
    case 1: case 17: return 3;
    case 2: case 3: case 18: case 19:
    case 8: case 9: case 10: case 11: case 24: case 25: case 26: case 27: return 4;
    case 4: case 20: return 8;
    default: return 0;
    }
}

std::optional<Latencies> ReadLatencies(IAsioDriver* driver)
{
    Latencies latencies;
    if (driver->getLatencies(&latencies.input, &latencies.output) != ASE_OK)
        return std::nullopt;
    return latencies;
}

PositionPoll Poll(IAsioDriver* driver, const StreamClock& clock, bool afterStop)
{
    PositionPoll poll;
    poll.hostNanos = clock.nowNanos();
    AsioHiLo position = {};
    AsioHiLo time = {};
    poll.result = driver->getSamplePosition(&position, &time);
    poll.doneNanos = clock.nowNanos();
    poll.position = {position.hi, position.lo};
    poll.systemTime = {time.hi, time.lo};
    poll.afterStop = afterStop;
    return poll;
}

StreamAnswer Refused(std::string reason)
{
    StreamAnswer answer;
    answer.status = StreamAnswer::Status::Refused;
    answer.reason = std::move(reason);
    return answer;
}

StreamAnswer Usage(RequestRefusal refusal)
{
    StreamAnswer answer;
    answer.status = StreamAnswer::Status::Usage;
    answer.refusal = std::move(refusal);
    return answer;
}

// "48000", "44100.5".
std::string RateText(double rate)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", rate);
    return text;
}


// The rate asked for, set before anything else is asked (channels and buffer
// sizes change with the rate), and set back when this goes, also after a
// failure. A current rate that is no number has nothing to go back to.
class RateChange {
public:
    explicit RateChange(IAsioDriver* driver) : driver_(driver) {}
    RateChange(const RateChange&) = delete;
    RateChange& operator=(const RateChange&) = delete;
    // Unwound by a driver's fault (only a test's driver throws): it is not
    // called again.
    ~RateChange()
    {
        if (std::uncaught_exceptions() == 0)
            restore();
    }

    void changedFrom(double original)
    {
        original_ = original;
        changed_ = std::isfinite(original);
    }
    // Sets the rate back; false when the driver refused.
    bool restore()
    {
        if (!changed_)
            return true;
        changed_ = false;
        return driver_->setSampleRate(original_) == ASE_OK;
    }

private:
    IAsioDriver* driver_;
    bool changed_ = false;
    double original_ = 0;
};

// What the driver answered before buffers and what the run asks of it.
struct Plan {
    StreamSettings settings;
    double originalRate = 0;
    std::optional<LoopbackPair> pair;
    std::vector<AsioBufferInfo> infos;
    std::vector<ASIOSampleType> types;
    std::optional<LoopPlan> loopPlan;
};

// The questions before buffers, the rate first: with --rate the channels
// and the preferred buffer are the new rate's. An answer when the run ends here.
std::optional<StreamAnswer> Ask(IAsioDriver* driver, const StreamRequest& request, RateChange& rateChange, Plan& plan)
{
    double rate = 0;
    if (const ASIOError result = driver->getSampleRate(&rate); result != ASE_OK)
        return Refused(Refusal(DriverCall::GetSampleRate, result));
    plan.originalRate = rate;
    if (request.sampleRate && *request.sampleRate != rate) {
        if (const ASIOError result = driver->canSampleRate(*request.sampleRate); result != ASE_OK)
            return Refused(Refusal(DriverCall::CanSampleRate, result) + ": the driver does not run at " +
                           RateText(*request.sampleRate) + " Hz");
        if (const ASIOError result = driver->setSampleRate(*request.sampleRate); result != ASE_OK)
            return Refused(Refusal(DriverCall::SetSampleRate, result));
        rateChange.changedFrom(rate);
        rate = *request.sampleRate;
    }
    int32_t inputs = 0;
    int32_t outputs = 0;
    if (const ASIOError result = driver->getChannels(&inputs, &outputs); result != ASE_OK)
        return Refused(Refusal(DriverCall::GetChannels, result));
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    if (const ASIOError result = driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity);
        result != ASE_OK)
        return Refused(Refusal(DriverCall::GetBufferSize, result));

    StreamSettings& settings = plan.settings;
    settings.bufferSize = request.bufferSize.value_or(preferred);
    settings.sampleRate = rate;
    settings.seconds = request.seconds;
    if (std::optional<RequestRefusal> why = Resolve(request.inputs, inputs, true, settings.inputs))
        return Usage(*why);
    if (std::optional<RequestRefusal> why = Resolve(request.outputs, outputs, false, settings.outputs))
        return Usage(*why);
    // The loop's channels run whether or not the lists name them.
    const std::optional<LoopbackPair> pair = request.loopback;
    plan.pair = pair;
    if (pair) {
        if (pair->output >= outputs)
            return Usage(NoSuchChannel(true, false, pair->output, outputs));
        if (pair->input >= inputs)
            return Usage(NoSuchChannel(true, true, pair->input, inputs));
        for (auto [list, channel] : {std::pair{&settings.outputs, pair->output}, std::pair{&settings.inputs, pair->input}})
            if (std::find(list->begin(), list->end(), channel) == list->end()) {
                list->push_back(channel);
                std::sort(list->begin(), list->end());
            }
    }
    if (settings.bufferSize <= 0)
        return Usage({.kind = RequestRefusal::Kind::NoBufferSize, .bufferSize = settings.bufferSize});
    if (!std::isfinite(rate) || rate <= 0)
        return Usage({.kind = RequestRefusal::Kind::NoSampleRate});

    // What each chosen channel holds.
    for (const bool isInput : {true, false}) {
        std::vector<int32_t>& chosen = isInput ? settings.inputs : settings.outputs;
        const bool all = (isInput ? request.inputs : request.outputs).kind == ChannelChoice::Kind::All;
        std::vector<int32_t> kept;
        for (const int32_t channel : chosen) {
            ASIOChannelInfo info = {};
            info.channel = channel;
            info.isInput = isInput;
            if (const ASIOError result = driver->getChannelInfo(&info); result != ASE_OK)
                return Refused(Refusal(DriverCall::GetChannelInfo, result) + " (" + (isInput ? "input " : "output ") +
                               std::to_string(channel) + ")");
            const bool looped = pair && channel == (isInput ? pair->input : pair->output);
            if (looped && !FormatOf(info.type))
                return Usage(Unfit(true, isInput, channel, info.type));
            // `all` means the channels a stream can carry: a DSD one is left out.
            if (SampleBytes(info.type) == 0 && all && !looped)
                continue;
            if (!isInput && SampleBytes(info.type) == 0)
                return Usage(Unfit(false, false, channel, info.type));
            plan.infos.push_back({isInput ? 1 : 0, channel, {nullptr, nullptr}});
            plan.types.push_back(info.type);
            kept.push_back(channel);
        }
        chosen = kept;
    }

    if (pair) {
        std::string why;
        plan.loopPlan = MakeLoopPlan({rate, request.levelDbfs, 20000}, &why);
        if (!plan.loopPlan)
            return Usage({.kind = RequestRefusal::Kind::NoLoopPlan, .loop = true, .why = why});
    }
    return std::nullopt;
}

// The buffers and everything the callbacks reach, made before createBuffers
// and kept until the callbacks are disarmed and disposeBuffers has
// returned: a driver keeps the info array until then, and may call back
// inside createBuffers, after a refused start or long after stop. Going,
// it undoes what it did in reverse: disarm, disposeBuffers, the callbacks
// shut out; its members go after.
class Prepared {
public:
    Prepared(IAsioDriver* driver, Plan& plan, StreamHost& host)
        : driver_(driver), host_(host), infos_(std::move(plan.infos)), types_(std::move(plan.types)),
          pair_(plan.pair), live_(std::make_unique<Live>())
    {
        const int32_t bufferSize = plan.settings.bufferSize;
        const double rate = plan.settings.sampleRate;
        live_->clock = host.clock();
        live_->bufferSize = bufferSize;
        // Every output's entry, before createBuffers: the list never grows
        // under a callback.
        for (size_t i = 0; i < infos_.size(); ++i)
            if (!infos_[i].isInput)
                live_->outputs.push_back({{nullptr, nullptr}, SampleBytes(types_[i]) * static_cast<size_t>(bufferSize)});
        if (plan.loopPlan) {
            const auto frames = static_cast<size_t>(bufferSize);
            loop_.generator = std::make_unique<LoopGenerator>(*plan.loopPlan);
            // Room for a second and more: the analysis takes buffers out every few milliseconds.
            loop_.samples =
                std::make_unique<SampleRing>(std::max<size_t>(64, static_cast<size_t>(2 * rate) / frames), frames);
            loop_.rendered.resize(frames);
            loop_.received.resize(frames);
            analysis_ = std::make_unique<LoopAnalysis>(*plan.loopPlan, *loop_.samples, host);
        }
    }
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    ~Prepared()
    {
        // Unwound by a driver's fault: it is not called again.
        dispose(std::uncaught_exceptions() == 0);
        shut();
    }

    Live& state() { return *live_; }
    LoopAnalysis* analysis() { return analysis_.get(); }

    // createBuffers; once it returned ASE_OK, both output halves silent,
    // the lists filled in, and the callbacks armed.
    ASIOError create(int32_t bufferSize)
    {
        // From here on the callbacks may come.
        live.store(live_.get());
        SetReturnHook(&Returned);
        const ASIOError result = driver_->createBuffers(infos_.data(), static_cast<int32_t>(infos_.size()), bufferSize,
                                                        const_cast<AsioCallbacks*>(&Callbacks));
        if (result != ASE_OK)
            return result;
        created_ = true;
        size_t output = 0;
        for (size_t i = 0; i < infos_.size(); ++i) {
            if (infos_[i].isInput)
                continue;
            Output& entry = live_->outputs[output++];
            for (void* half : infos_[i].buffers)
                if (half)
                    std::memset(half, 0, entry.bytes);  // both halves silent before start
            if (infos_[i].buffers[0] && infos_[i].buffers[1])
                entry = {{infos_[i].buffers[0], infos_[i].buffers[1]}, entry.bytes};
            else
                entry.bytes = 0;
        }
        for (size_t i = 0; pair_ && i < infos_.size(); ++i) {
            const bool isInput = infos_[i].isInput != 0;
            if (infos_[i].channelNum != (isInput ? pair_->input : pair_->output))
                continue;
            void** halves = isInput ? loop_.input : loop_.output;
            halves[0] = infos_[i].buffers[0];
            halves[1] = infos_[i].buffers[1];
            (isInput ? loop_.inputFormat : loop_.outputFormat) = *FormatOf(types_[i]);
        }
        if (pair_ && loop_.input[0] && loop_.input[1] && loop_.output[0] && loop_.output[1])
            live_->loop = &loop_;
        if (analysis_)
            analysis_->start();
        live_->armed.store(true);
        return ASE_OK;
    }

    // The callbacks disarmed (those under way waited for), then
    // disposeBuffers: a callback after it is only recorded. Once shut, none
    // reaches anything of ours.
    void dispose(bool callDriver = true)
    {
        live_->armed.store(false);
        WaitOutCallbacks(host_);
        if (created_ && callDriver)
            driver_->disposeBuffers();
        created_ = false;
    }
    void shut()
    {
        live.store(nullptr);
        SetReturnHook(nullptr);
        WaitOutCallbacks(host_);
    }

private:
    IAsioDriver* driver_;
    StreamHost& host_;
    std::vector<AsioBufferInfo> infos_;
    std::vector<ASIOSampleType> types_;
    std::optional<LoopbackPair> pair_;
    std::unique_ptr<Live> live_;
    Loop loop_;
    std::unique_ptr<LoopAnalysis> analysis_;  // before the ring it reads goes
    bool created_ = false;
};

// start, and stop when this goes if nothing stopped it.
class Running {
public:
    explicit Running(IAsioDriver* driver) : driver_(driver) {}
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running()
    {
        if (started_ && std::uncaught_exceptions() == 0)
            driver_->stop();
    }

    ASIOError start()
    {
        const ASIOError result = driver_->start();
        started_ = result == ASE_OK;
        return result;
    }
    ASIOError stop()
    {
        started_ = false;
        return driver_->stop();
    }

private:
    IAsioDriver* driver_;
    bool started_ = false;
};

// The run from start to the answer: the ring drained, the position polled
// every few periods, the rate asked once halfway, latencies read again when
// the driver says they changed; a reset request ends it early. Its naps also
// measure how often the machine holds back a thread at an audio thread's
// priority meanwhile. Then stop, the callbacks still under way, disposeBuffers
// and the rate set back.
StreamAnswer Stream(IAsioDriver* driver, const StreamRequest& request, StreamHost& host, const StreamProgress& progress,
                    Plan& plan, RateChange& rateChange)
{
    StreamSettings settings = plan.settings;
    const double rate = settings.sampleRate;
    const std::optional<LoopbackPair> pair = plan.pair;
    Prepared prepared(driver, plan, host);
    Live& state = prepared.state();
    const StreamClock clock = state.clock;

    RunFacts facts;
    facts.beforeBuffers = ReadLatencies(driver);
    facts.originalRate = plan.originalRate;

    progress.phase("buffers");
    if (const ASIOError result = prepared.create(settings.bufferSize); result != ASE_OK)
        return Refused(Refusal(DriverCall::CreateBuffers, result));
    facts.afterBuffers = ReadLatencies(driver);
    if (request.outputReady) {
        settings.outputReady = driver->outputReady() == ASE_OK;
        if (settings.outputReady) {
            facts.afterOutputReady = ReadLatencies(driver);
            state.readyDriver = UnrecordedDriver(driver);
        }
    }
    settings.timeInfoAgreed = state.timeInfoAgreed.load();

    Summariser summary(settings);
    StreamEvent event;
    const auto drain = [&] {
        while (state.ring.pop(event))
            summary.add(event);
    };
    LoopAnalysis* const analysis = prepared.analysis();
    // What the loop measured, against the latencies as reported last before start.
    const auto loopFigures = [&](std::string_view phase) -> std::optional<LoopFigures> {
        if (!analysis)
            return std::nullopt;
        const LoopResult result = analysis->result([&] { progress.phase(phase); });
        const std::optional<Latencies>& last = facts.afterOutputReady ? facts.afterOutputReady : facts.afterBuffers;
        std::optional<ReportedLatencies> reported;
        if (last)
            reported = ReportedLatencies{last->input, last->output};
        return FiguresOf(result, pair->output, pair->input, request.levelDbfs, rate, reported);
    };
    drain();

    const int64_t period = static_cast<int64_t>(settings.bufferSize * 1e9 / rate);

    progress.phase("starting");
    Running running(driver);
    state.phase = HostPhase::Starting;
    facts.startThread = clock.threadId();
    facts.marks.startCalled = clock.nowNanos();
    if (const ASIOError result = running.start(); result != ASE_OK)
        return Refused(Refusal(DriverCall::Start, result));
    facts.marks.startReturned = state.startReturned.load() ? state.startReturned.load() : clock.nowNanos();
    state.phase = HostPhase::Running;
    progress.phase("running");

    const int64_t begin = *facts.marks.startReturned;
    const auto elapsed = [&] { return static_cast<double>(clock.nowNanos() - begin) / 1e9; };
    WakeProbe probe(host, period);
    // Polls as close as a stuck position shows, so a driver that calls
    // plain bufferSwitch shows one too; each poll's stamp sets the next.
    // None before the first callback: a position that waits for a clock to
    // lock is not stuck.
    const int64_t pollGap = PollGapNanos(settings.bufferSize, rate, request.seconds);
    int64_t nextPoll = begin + pollGap;
    bool rateAsked = false;
    uint32_t latencyChanges = 0;
    double lastSign = 0;
    host.audioPriority(true);
    while (elapsed() < request.seconds && !state.resetRequested.load()) {
        probe.nap();
        const double now = elapsed();
        drain();
        if (clock.nowNanos() >= nextPoll && state.lastSwitch.load() > begin) {
            const PositionPoll poll = Poll(driver, clock, false);
            nextPoll = poll.hostNanos + pollGap;
            summary.add(poll);
        }
        if (!rateAsked && now >= request.seconds / 2) {
            rateAsked = true;
            if (const ASIOError result = driver->canSampleRate(rate); result != ASE_OK)
                facts.refusedWhileRunning.push_back({"canSampleRate(" + RateText(rate) + ")", result});
        }
        if (const uint32_t changes = state.latenciesChanged.load(); changes != latencyChanges) {
            latencyChanges = changes;
            summary.latenciesChanged(ReadLatencies(driver));
        }
        if (now - lastSign >= SignOfLife) {
            lastSign = now;
            progress.phase("running");
        }
    }
    host.audioPriority(false);
    settings.timeInfoAgreed = state.timeInfoAgreed.load();
    facts.hostLateShare = probe.share();
    facts.stalls = probe.tally().stalls();
    facts.stallsFull = probe.tally().full();
    facts.stallSeries = probe.stallSeries();

    // The answer so far, in case stop never returns.
    {
        Summariser sofar = summary;
        RunFacts before = facts;
        before.marks.stopCalled = clock.nowNanos();
        before.dropped = state.ring.dropped();
        before.lost = state.ring.lost();
        StreamAnswer answer;
        answer.status = StreamAnswer::Status::Ran;
        answer.summary = sofar.finish(before);
        answer.loop = loopFigures("running");
        progress.answer(answer);
    }

    progress.phase("stopping");
    state.phase = HostPhase::Stopping;
    facts.marks.stopCalled = clock.nowNanos();
    const ASIOError stopped = running.stop();
    facts.marks.stopReturned = state.stopReturned.load() ? state.stopReturned.load() : clock.nowNanos();
    state.phase = HostPhase::Stopped;
    if (stopped != ASE_OK)
        facts.refusedWhileRunning.push_back({"stop", stopped});
    progress.phase("stopped");

    // Callbacks still under way end soon after stop; a driver's may come later.
    const int64_t stopEnded = *facts.marks.stopReturned;
    for (;;) {
        host.sleep(Tick);
        drain();
        const int64_t now = clock.nowNanos();
        const int64_t quietSince = std::max(stopEnded, state.lastSwitch.load());
        if (now - quietSince > 2 * period + 20000000 || now - stopEnded > AfterStopWait * 1e9)
            break;
    }
    summary.add(Poll(driver, clock, true));

    prepared.dispose();
    prepared.shut();
    drain();
    if (analysis)
        analysis->finish([&] { progress.phase("stopped"); });
    facts.rateNotRestored = !rateChange.restore();
    facts.dropped = state.ring.dropped();
    facts.lost = state.ring.lost();

    StreamAnswer answer;
    answer.status = StreamAnswer::Status::Ran;
    answer.summary = summary.finish(facts);
    answer.summary->settings.timeInfoAgreed = settings.timeInfoAgreed;
    answer.loop = loopFigures("stopped");
    return answer;
}

// A driver loaded: init, the questions, the run. Its answer before Release.
StreamAnswer RunLoaded(IAsioDriver* driver, const StreamRequest& request, StreamHost& host,
                       const StreamProgress& progress)
{
    if (!driver->init(nullptr)) {
        char message[124] = {};
        driver->getErrorMessage(message);
        return Refused("");  // init's answer and message tell
    }
    RateChange rateChange(driver);
    Plan plan;
    if (std::optional<StreamAnswer> ended = Ask(driver, request, rateChange, plan))
        return *ended;
    return Stream(driver, request, host, progress, plan, rateChange);
}

// The driver loaded, released when this goes unless released before.
class Loaded {
public:
    explicit Loaded(AsioDrivers& list) : list_(list) {}
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    // Unwound by a driver's fault: the list releases it.
    ~Loaded()
    {
        if (std::uncaught_exceptions() == 0)
            release();
    }
    void release() { list_.removeCurrentDriver(); }

private:
    AsioDrivers& list_;
};

}  // namespace

StreamAnswer RunStream(AsioDrivers& list, int index, const StreamRequest& request, StreamHost& host,
                       const StreamProgress& progress)
{
    char name[32] = {};
    if (list.asioGetDriverName(index, name, sizeof name) != ASE_OK || !list.loadDriver(name))
        return Refused("");  // the create call says why
    Loaded loaded(list);
    const StreamAnswer answer = RunLoaded(list.currentDriver(), request, host, progress);
    // The answer first: a driver that crashes or hangs in Release keeps what
    // the run found, after stop too.
    progress.answer(answer);
    loaded.release();
    return answer;
}
