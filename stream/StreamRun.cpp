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
#include "devicecheck/Report.h"
#include "devicecheck/asiodrivers.h"
#include "recording/CallRecord.h"
#include "recording/Outcome.h"
#include "recording/RecordingFactory.h"
#include "loopback/LoopAnalyzer.h"
#include "loopback/LoopGenerator.h"
#include "loopback/SampleFormat.h"
#include "stream/EventRing.h"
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
// context argument.
struct Live {
    EventRing ring{RingEvents};
    StreamClock clock;
    std::atomic<HostPhase> phase{HostPhase::BeforeStart};
    std::vector<Output> outputs;
    IAsioDriver* readyDriver = nullptr;  // outputReady after each fill, when it is supported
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
    // A driver that gives another index than 0 or 1 gets nothing written.
    if (index == 0 || index == 1) {
        for (const Output& output : now.outputs)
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
    if (now.readyDriver)
        now.readyDriver->outputReady();
}

ASIO_CALLBACK void BufferSwitch(int32_t index, ASIOBool directProcess)
{
    Live* now = live.load(std::memory_order_acquire);
    if (!now)
        return;
    StreamEvent event = Stamped(*now, CallbackKind::BufferSwitch);
    Switched(*now, event, index, directProcess);
}

ASIO_CALLBACK AsioTimeRecord* BufferSwitchTimeInfo(AsioTimeRecord* time, int32_t index, ASIOBool directProcess)
{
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

// The numbers a choice names among `count` channels; "" or why not.
std::string Resolve(const ChannelChoice& choice, int32_t count, const char* direction,
                    std::vector<int32_t>& channels)
{
    channels.clear();
    if (choice.kind == ChannelChoice::Kind::All)
        for (int32_t channel = 0; channel < count; ++channel)
            channels.push_back(channel);
    if (choice.kind != ChannelChoice::Kind::List)
        return "";
    for (const int32_t channel : choice.channels) {
        if (channel >= count)
            return std::string(direction) + " " + std::to_string(channel) + " does not exist: the driver has " +
                   std::to_string(std::max(count, 0)) + " " + direction + "s";
        channels.push_back(channel);
    }
    return "";
}

// A type's name for a user: the report's, and the DSD types the report
// leaves out.
std::string TypeName(ASIOSampleType type)
{
    switch (type) {
    case 32: return "DSD 1-bit LSB first";
    case 33: return "DSD 1-bit MSB first";
    case 40: return "DSD 8-bit";
    default: return SampleTypeName(type);
    }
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

// Everything the run set up, taken down in the interface's order whatever
// happened: stop, disposeBuffers, the rate set back, Release.
class Session {
public:
    explicit Session(IAsioDriver* driver) : driver_(driver) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session()
    {
        live.store(nullptr, std::memory_order_release);
        SetReturnHook(nullptr);
        // Unwound by a driver's fault (only a test's driver throws): it is
        // not called again; the list releases it.
        if (std::uncaught_exceptions() > 0)
            return;
        if (started)
            driver_->stop();
        if (buffers)
            driver_->disposeBuffers();
        restoreRate();
        asioDrivers->removeCurrentDriver();
    }

    // Sets the rate back; false when the driver refused.
    bool restoreRate()
    {
        if (!rateChanged)
            return true;
        rateChanged = false;
        return driver_->setSampleRate(originalRate) == ASE_OK;
    }

    bool started = false;
    bool buffers = false;
    bool rateChanged = false;
    double originalRate = 0;

private:
    IAsioDriver* driver_;
};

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

StreamAnswer Usage(std::string reason)
{
    StreamAnswer answer;
    answer.status = StreamAnswer::Status::Usage;
    answer.reason = std::move(reason);
    return answer;
}

// "48000", "44100.5".
std::string RateText(double rate)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", rate);
    return text;
}

}  // namespace

StreamAnswer RunStream(int index, const StreamRequest& request, StreamHost& host, const StreamProgress& progress)
{
    char name[32] = {};
    if (!asioDrivers || asioDrivers->asioGetDriverName(index, name, sizeof name) != ASE_OK ||
        !asioDrivers->loadDriver(name))
        return Refused("");  // the create call says why
    IAsioDriver* const driver = asioDrivers->currentDriver();
    auto state = std::make_unique<Live>();
    state->clock = host.clock();
    const StreamClock clock = state->clock;
    Session session(driver);

    if (!driver->init(nullptr)) {
        char message[124] = {};
        driver->getErrorMessage(message);
        return Refused("");  // init's answer and message tell
    }
    int32_t inputs = 0;
    int32_t outputs = 0;
    if (const ASIOError result = driver->getChannels(&inputs, &outputs); result != ASE_OK)
        return Refused(Refusal(DriverCall::GetChannels, result));
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    if (const ASIOError result = driver->getBufferSize(&minSize, &maxSize, &preferred, &granularity);
        result != ASE_OK)
        return Refused(Refusal(DriverCall::GetBufferSize, result));
    double rate = 0;
    if (const ASIOError result = driver->getSampleRate(&rate); result != ASE_OK)
        return Refused(Refusal(DriverCall::GetSampleRate, result));
    if (request.sampleRate && *request.sampleRate != rate) {
        if (const ASIOError result = driver->canSampleRate(*request.sampleRate); result != ASE_OK)
            return Refused(Refusal(DriverCall::CanSampleRate, result) + ": the driver does not run at " +
                           RateText(*request.sampleRate) + " Hz");
        session.originalRate = rate;
        if (const ASIOError result = driver->setSampleRate(*request.sampleRate); result != ASE_OK)
            return Refused(Refusal(DriverCall::SetSampleRate, result));
        session.rateChanged = true;
        rate = *request.sampleRate;
    }

    StreamSettings settings;
    settings.bufferSize = request.bufferSize.value_or(preferred);
    settings.sampleRate = rate;
    settings.seconds = request.seconds;
    if (std::string why = Resolve(request.inputs, inputs, "input", settings.inputs); !why.empty())
        return Usage(why);
    if (std::string why = Resolve(request.outputs, outputs, "output", settings.outputs); !why.empty())
        return Usage(why);
    // The loop's channels run whether or not the lists name them.
    const std::optional<LoopbackPair> pair = request.loopback;
    if (pair) {
        if (pair->output >= outputs)
            return Usage("--loopback: output " + std::to_string(pair->output) + " does not exist: the driver has " +
                         std::to_string(std::max(outputs, 0)) + " outputs");
        if (pair->input >= inputs)
            return Usage("--loopback: input " + std::to_string(pair->input) + " does not exist: the driver has " +
                         std::to_string(std::max(inputs, 0)) + " inputs");
        for (auto [list, channel] : {std::pair{&settings.outputs, pair->output}, std::pair{&settings.inputs, pair->input}})
            if (std::find(list->begin(), list->end(), channel) == list->end()) {
                list->push_back(channel);
                std::sort(list->begin(), list->end());
            }
    }
    if (settings.bufferSize <= 0)
        return Usage("the driver's preferred buffer size is " + std::to_string(settings.bufferSize) +
                     ": give one with --buffer");
    if (!std::isfinite(rate) || rate <= 0)
        return Usage("the driver's current rate is not a rate: give one with --rate");

    // What each chosen channel holds.
    std::vector<AsioBufferInfo> infos;
    std::vector<ASIOSampleType> types;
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
                return Usage(std::string("--loopback: ") + (isInput ? "input " : "output ") + std::to_string(channel) +
                             " holds " + TypeName(info.type) + " (" + std::to_string(info.type) +
                             "), which kestrova-cli cannot " + (isInput ? "read" : "write") + " a signal in");
            // `all` means the channels a stream can carry: a DSD one is left out.
            if (SampleBytes(info.type) == 0 && all && !looped)
                continue;
            if (!isInput && SampleBytes(info.type) == 0)
                return Usage("output " + std::to_string(channel) + " holds " + TypeName(info.type) + " (" +
                             std::to_string(info.type) + "), in which kestrova-cli cannot write silence: leave it "
                             "out with --outputs");
            infos.push_back({isInput ? 1 : 0, channel, {nullptr, nullptr}});
            types.push_back(info.type);
            kept.push_back(channel);
        }
        chosen = kept;
    }

    // The loop's signal and its analysis, made before anything runs.
    Loop loop;
    std::unique_ptr<LoopAnalyzer> analyzer;
    if (pair) {
        std::string why;
        const std::optional<LoopPlan> plan = MakeLoopPlan({rate, request.levelDbfs, 20000}, &why);
        if (!plan)
            return Usage("--loopback: " + why);
        loop.generator = std::make_unique<LoopGenerator>(*plan);
        analyzer = std::make_unique<LoopAnalyzer>(*plan);
        const auto frames = static_cast<size_t>(settings.bufferSize);
        // Room for a second and more: the run takes buffers out every few milliseconds.
        loop.samples = std::make_unique<SampleRing>(std::max<size_t>(64, static_cast<size_t>(2 * rate) / frames), frames);
        loop.rendered.resize(frames);
        loop.received.resize(frames);
    }
    std::vector<float> received(pair ? static_cast<size_t>(settings.bufferSize) : 0);

    RunFacts facts;
    facts.beforeBuffers = ReadLatencies(driver);
    facts.originalRate = session.rateChanged ? session.originalRate : rate;

    // From here on the callbacks may come.
    state->bufferSize = settings.bufferSize;
    live.store(state.get(), std::memory_order_release);
    SetReturnHook(&Returned);
    progress.phase("buffers");
    if (const ASIOError result = driver->createBuffers(infos.data(), static_cast<int32_t>(infos.size()),
                                                       settings.bufferSize, const_cast<AsioCallbacks*>(&Callbacks));
        result != ASE_OK)
        return Refused(Refusal(DriverCall::CreateBuffers, result));
    session.buffers = true;
    for (size_t i = 0; i < infos.size(); ++i) {
        if (infos[i].isInput)
            continue;
        const size_t bytes = SampleBytes(types[i]) * static_cast<size_t>(settings.bufferSize);
        for (void* half : infos[i].buffers)
            if (half)
                std::memset(half, 0, bytes);  // both halves silent before start
        if (infos[i].buffers[0] && infos[i].buffers[1])
            state->outputs.push_back({{infos[i].buffers[0], infos[i].buffers[1]}, bytes});
    }
    for (size_t i = 0; pair && i < infos.size(); ++i) {
        const bool isInput = infos[i].isInput != 0;
        if (infos[i].channelNum != (isInput ? pair->input : pair->output))
            continue;
        void** halves = isInput ? loop.input : loop.output;
        halves[0] = infos[i].buffers[0];
        halves[1] = infos[i].buffers[1];
        (isInput ? loop.inputFormat : loop.outputFormat) = *FormatOf(types[i]);
    }
    if (pair && loop.input[0] && loop.input[1] && loop.output[0] && loop.output[1])
        state->loop = &loop;
    facts.afterBuffers = ReadLatencies(driver);
    if (request.outputReady) {
        settings.outputReady = driver->outputReady() == ASE_OK;
        if (settings.outputReady) {
            facts.afterOutputReady = ReadLatencies(driver);
            state->readyDriver = UnrecordedDriver(driver);
        }
    }
    settings.timeInfoAgreed = state->timeInfoAgreed.load();

    Summariser summary(settings);
    StreamEvent event;
    // The loop's analysis gets at most `budget` of a drain: on a slow
    // machine it can fall behind the signal, and the run must still keep its
    // time and its signs of life (the ring then drops what it cannot hold,
    // which the analysis counts as not seen). True when nothing was left.
    auto drain = [&](int64_t budget) {
        while (state->ring.pop(event))
            summary.add(event);
        if (!analyzer)
            return true;
        int64_t first = 0;
        for (const int64_t until = clock.nowNanos() + budget; clock.nowNanos() < until;) {
            if (!loop.samples->pop(first, received.data()))
                return true;
            analyzer->feed(first, received.data(), received.size());
        }
        return false;
    };
    const int64_t runBudget = static_cast<int64_t>(Tick * 1e9);
    // What the loop measured, against the latencies as reported last before start.
    const auto loopFigures = [&]() -> std::optional<LoopFigures> {
        if (!analyzer)
            return std::nullopt;
        return FiguresOf(analyzer->result(), pair->output, pair->input, request.levelDbfs, rate,
                         facts.afterOutputReady ? facts.afterOutputReady : facts.afterBuffers);
    };
    drain(runBudget);

    const int64_t period = static_cast<int64_t>(settings.bufferSize * 1e9 / rate);

    progress.phase("starting");
    state->phase = HostPhase::Starting;
    facts.startThread = clock.threadId();
    facts.marks.startCalled = clock.nowNanos();
    if (const ASIOError result = driver->start(); result != ASE_OK)
        return Refused(Refusal(DriverCall::Start, result));
    facts.marks.startReturned = state->startReturned.load() ? state->startReturned.load() : clock.nowNanos();
    state->phase = HostPhase::Running;
    session.started = true;
    progress.phase("running");

    // The run: the ring drained, the position polled at a quarter, half and
    // three quarters, the rate asked once halfway, latencies read again when
    // the driver says they changed; a reset request ends it early. Its
    // naps also measure how often the machine holds back a thread at an
    // audio thread's priority meanwhile.
    const int64_t begin = *facts.marks.startReturned;
    const auto elapsed = [&] { return static_cast<double>(clock.nowNanos() - begin) / 1e9; };
    WakeProbe probe(host, period);
    int polls = 0;
    bool rateAsked = false;
    uint32_t latencyChanges = 0;
    double lastSign = 0;
    host.audioPriority(true);
    while (elapsed() < request.seconds && !state->resetRequested.load()) {
        probe.nap();
        const double now = elapsed();
        drain(runBudget);
        if (polls < 3 && now >= request.seconds * (polls + 1) / 4) {
            summary.add(Poll(driver, clock, false));
            ++polls;
        }
        if (!rateAsked && now >= request.seconds / 2) {
            rateAsked = true;
            if (const ASIOError result = driver->canSampleRate(rate); result != ASE_OK)
                facts.refusedWhileRunning.push_back(
                    {"canSampleRate(" + RateText(rate) + ")", result});
        }
        if (const uint32_t changes = state->latenciesChanged.load(); changes != latencyChanges) {
            latencyChanges = changes;
            summary.latenciesChanged(ReadLatencies(driver));
        }
        if (now - lastSign >= SignOfLife) {
            lastSign = now;
            progress.phase("running");
        }
    }
    host.audioPriority(false);
    settings.timeInfoAgreed = state->timeInfoAgreed.load();
    facts.hostLateShare = probe.share();
    facts.stalls = probe.tally().stalls();
    facts.stallsFull = probe.tally().full();
    facts.stallSeries = probe.stallSeries();

    // The answer so far, in case stop never returns.
    {
        Summariser sofar = summary;
        RunFacts before = facts;
        before.marks.stopCalled = clock.nowNanos();
        before.dropped = state->ring.dropped();
        before.lost = state->ring.lost();
        StreamAnswer answer;
        answer.status = StreamAnswer::Status::Ran;
        answer.summary = sofar.finish(before);
        answer.loop = loopFigures();
        progress.answer(answer);
    }

    progress.phase("stopping");
    state->phase = HostPhase::Stopping;
    facts.marks.stopCalled = clock.nowNanos();
    const ASIOError stopped = driver->stop();
    facts.marks.stopReturned = state->stopReturned.load() ? state->stopReturned.load() : clock.nowNanos();
    state->phase = HostPhase::Stopped;
    session.started = false;
    if (stopped != ASE_OK)
        facts.refusedWhileRunning.push_back({"stop", stopped});
    progress.phase("stopped");

    // Callbacks still under way end soon after stop; a driver's may come later.
    const int64_t stopEnded = *facts.marks.stopReturned;
    for (;;) {
        host.sleep(Tick);
        drain(runBudget);
        const int64_t now = clock.nowNanos();
        const int64_t quietSince = std::max(stopEnded, state->lastSwitch.load());
        if (now - quietSince > 2 * period + 20000000 || now - stopEnded > AfterStopWait * 1e9)
            break;
    }
    summary.add(Poll(driver, clock, true));

    driver->disposeBuffers();
    session.buffers = false;
    live.store(nullptr, std::memory_order_release);
    while (!drain(static_cast<int64_t>(SignOfLife * 1e9)))
        progress.phase("stopped");
    facts.rateNotRestored = !session.restoreRate();
    facts.dropped = state->ring.dropped();
    facts.lost = state->ring.lost();

    StreamAnswer answer;
    answer.status = StreamAnswer::Status::Ran;
    answer.summary = summary.finish(facts);
    answer.summary->settings.timeInfoAgreed = settings.timeInfoAgreed;
    answer.loop = loopFigures();
    return answer;
}
