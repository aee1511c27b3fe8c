// Our time inside a stream's callback, as a share of the buffer period, at
// 32 frames and 192 kHz with 32 inputs and 32 outputs: the real run
// (stream/StreamRun.cpp) over a driver whose thread calls back on the
// period and times each callback, against a baseline callback that does
// nothing, in the same run. Prints Markdown rows (docs/performance.md).
// Native, built with the unit tests' preset: cmake --build --preset native
// --target stream_bench && build/native/bench/stream_bench

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "asiohost/AsioDriverInterface.h"
#include "asiohost/AsioStreamRecords.h"
#include "asiohost/DriverFactory.h"
#include "asiohost/RegistryReader.h"
#include "devicecheck/asiodrivers.h"
#include "recording/RecordingFactory.h"
#include "stream/StreamRun.h"

namespace {

using Clock = std::chrono::steady_clock;

// Serves as both the input and the output count in getChannels, so the stream sees 32 in and 32
// out.
constexpr int32_t Channels = 32;
constexpr int32_t Frames = 32;
// The period is Frames * 1e9 / Rate = 32 * 1e9 / 192000 ≈ 166666.7 ns, about 166.7 us.
constexpr double Rate = 192000;

// Shares the buffer-switch signature, so the baseline times only the bare call and the clock reads
// around it.
ASIO_CALLBACK void Nothing(int32_t, ASIOBool) {}

// One driver, 32 in, 32 out, Int32LSB; its thread times every callback.
class TimedDriver final : public IAsioDriver {
public:
    // Holds one duration per callback, written only by the driver thread; Run copies it after
    // RunStream returns.
    std::vector<int64_t> nanos;
    bool baseline = false;  // call a callback that does nothing instead

    // COM plumbing stubs: the object lives on Run's stack, so AddRef and Release only return fixed
    // counts and never delete it.
    int32_t QueryInterface(const void*, void**) override { return -1; }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    ASIOBool init(void*) override { return 1; }
    void getDriverName(char* name) override { std::snprintf(name, 32, "Timed"); }
    int32_t getDriverVersion() override { return 1; }
    void getErrorMessage(char* text) override { text[0] = 0; }
    // Each start needs a matching stop before the next, since assigning to a still-joinable
    // std::thread calls std::terminate.
    ASIOError start() override
    {
        stop_ = false;
        thread_ = std::thread([this] { deliver(); });
        return ASE_OK;
    }
    ASIOError stop() override
    {
        // Setting the flag before the join lets deliver's loop end after at most one more period's
        // sleep.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return ASE_OK;
    }
    // The comma operator stores 32 in both counts, then returns ASE_OK.
    ASIOError getChannels(int32_t* in, int32_t* out) override { return *in = *out = Channels, ASE_OK; }
    ASIOError getLatencies(int32_t* in, int32_t* out) override { return *in = *out = Frames, ASE_OK; }
    // With min, max and preferred all equal and granularity 0, the only buffer size on offer is 32
    // frames.
    ASIOError getBufferSize(int32_t* min, int32_t* max, int32_t* preferred, int32_t* granularity) override
    {
        *min = *max = *preferred = Frames;
        *granularity = 0;
        return ASE_OK;
    }
    ASIOError canSampleRate(double) override { return ASE_OK; }
    ASIOError getSampleRate(double* rate) override { return *rate = Rate, ASE_OK; }
    ASIOError setSampleRate(double) override { return ASE_OK; }
    ASIOError getClockSources(void*, int32_t*) override { return ASE_OK; }
    ASIOError setClockSource(int32_t) override { return ASE_OK; }
    ASIOError getSamplePosition(void*, void*) override { return ASE_SPNotAdvancing; }
    ASIOError getChannelInfo(ASIOChannelInfo* info) override
    {
        info->type = 18;  // Int32LSB
        info->isActive = 1;
        return ASE_OK;
    }
    // Lays out one block with two halves of Frames samples per channel: channel i, half h starts
    // at (i*2+h)*Frames, so channel 1's second half starts at sample 96. The pointers stay valid
    // until createBuffers runs again.
    ASIOError createBuffers(void* infos, int32_t count, int32_t, void* callbacks) override
    {
        auto* info = static_cast<AsioBufferInfo*>(infos);
        memory_.assign(static_cast<size_t>(count) * 2 * Frames, 0);
        for (int32_t i = 0; i < count; ++i)
            for (int half = 0; half < 2; ++half)
                info[i].buffers[half] = &memory_[(static_cast<size_t>(i) * 2 + half) * Frames];
        callbacks_ = static_cast<AsioCallbacks*>(callbacks);
        // Asks the host's asioMessage about time info before bufferSwitchTimeInfo is used; the
        // answer is ignored.
        callbacks_->asioMessage(MessageSupportsTimeInfo, 0, nullptr, nullptr);
        return ASE_OK;
    }
    ASIOError disposeBuffers() override { return ASE_OK; }
    ASIOError controlPanel() override { return ASE_OK; }
    ASIOError future(int32_t, void*) override { return ASE_NotPresent; }
    ASIOError outputReady() override { return ASE_OK; }

private:
    void deliver()
    {
        // The integer cast truncates the period to 166666 ns.
        const auto period = std::chrono::nanoseconds(static_cast<int64_t>(Frames * 1e9 / Rate));
        const auto begin = Clock::now();
        AsioTimeRecord time = {};
        time.flags = TimeInfoSystemTimeValid | TimeInfoSamplePositionValid;
        for (int64_t n = 0; !stop_; ++n) {
            // Sleeping to begin + period*(n+1), rather than for one period, keeps callback time
            // from drifting the schedule; after an overrun the next callback fires at once.
            std::this_thread::sleep_until(begin + period * (n + 1));
            const auto before = Clock::now();
            // n % 2 alternates halves 0 and 1. Only the call sits between the two clock reads; the
            // push_back below is outside the timed span.
            if (baseline)
                Nothing(static_cast<int32_t>(n % 2), 1);
            else
                callbacks_->bufferSwitchTimeInfo(&time, static_cast<int32_t>(n % 2), 1);
            nanos.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before).count());
        }
    }

    std::vector<int32_t> memory_;
    AsioCallbacks* callbacks_ = nullptr;
    std::thread thread_;
    // Atomic because stop writes it from the caller's thread while deliver reads it on the driver
    // thread.
    std::atomic<bool> stop_{false};
};

// Presents a registry with one key, "timed", whose clsid is "{timed}" and which has an in-process
// server, so index 0 names this driver.
class OneDriver : public RegistryReader {
public:
    std::vector<std::string> asioKeys() const override { return {"timed"}; }
    std::optional<std::string> asioValue(const std::string&, const std::string& value) const override
    {
        return value == "clsid" ? std::optional<std::string>("{timed}") : std::nullopt;
    }
    bool hasInprocServer(const std::string&) const override { return true; }
};

// Hands out the same TimedDriver for any clsid and keeps only a reference, so the driver must
// outlive every use of the factory.
class Factory : public DriverFactory {
public:
    explicit Factory(TimedDriver& driver) : driver_(driver) {}
    IAsioDriver* create(const std::string&) override { return &driver_; }

private:
    TimedDriver& driver_;
};

class Host : public StreamHost {
public:
    // Reports steady_clock time in nanoseconds and a fixed thread id of 1.
    StreamClock clock() override { return {&Now, &Thread}; }
    void sleep(double seconds) override { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }
    // Changes no priority, so the run uses the threads' default scheduling.
    void audioPriority(bool) override {}
    std::unique_ptr<StreamWorker> worker(std::function<void()> work) override
    {
        return std::make_unique<Worker>(std::move(work));
    }

private:
    // Runs the work on its own thread; the destructor joins, so destroying a worker waits for its
    // work to finish.
    struct Worker : StreamWorker {
        explicit Worker(std::function<void()> work) : thread(std::move(work)) {}
        ~Worker() override { thread.join(); }
        std::thread thread;
    };
    static int64_t Now() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }
    static uint32_t Thread() { return 1; }
};

// Median and 99th percentile of one run's callbacks, in ns.
std::pair<double, double> Run(bool baseline, bool loop)
{
    // Declared before list, so it is destroyed after it; Factory and RecordingFactory reach it
    // through a reference.
    TimedDriver driver;
    driver.baseline = baseline;
    Recorder recorder;
    AsioDrivers list(OneDriver{}, std::make_unique<RecordingFactory>(std::make_unique<Factory>(driver), recorder));
    StreamRequest request;
    // Two seconds at 166.7 us per period gives about 12000 callbacks.
    request.seconds = 2;
    if (loop)
        request.loopback = LoopbackPair{0, 0};
    Host host;
    // Both callbacks discard what the stream reports; only the driver's timings are used.
    RunStream(list, 0, request, host, {[](std::string_view) {}, [](const StreamAnswer&) {}});
    std::vector<int64_t> nanos = driver.nanos;
    std::sort(nanos.begin(), nanos.end());
    if (nanos.empty())
        return {0, 0};
    // Takes the middle and the 99th-percentile entries of the sorted list: with 12000 samples
    // these are indices 6000 and 11880. An empty list gives zeros.
    return {static_cast<double>(nanos[nanos.size() / 2]), static_cast<double>(nanos[nanos.size() * 99 / 100])};
}

}  // namespace

int main()
{
    const double period = Frames * 1e9 / Rate;
    // The baseline runs first, on its own driver, with no loop.
    const auto [baseMedian, baseP99] = Run(true, false);
    std::printf("| our time inside one callback, 32 frames at 192 kHz, 32 in / 32 out | median | p99 | share of the %.1f us period (median) | ratio to an empty callback (median) |\n",
                period / 1000);
    std::printf("|---|---|---|---|---|\n");
    std::printf("| empty callback (baseline) | %.0f ns | %.0f ns | %.3f %% | 1.00 |\n", baseMedian, baseP99,
                100 * baseMedian / period);
    for (const bool loop : {false, true}) {
        const auto [median, p99] = Run(false, loop);
        std::printf("| %s | %.0f ns | %.0f ns | %.3f %% | %.1f |\n",
                    loop ? "silence on 31 outputs, the loop signal on one, its input read back" : "silence on 32 outputs",
                    median, p99, 100 * median / period, median / std::max(baseMedian, 1.0));
    }
    return 0;
}
