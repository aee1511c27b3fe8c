// The loopback DSP's figures, natively: how precise the round trip is, which
// dropouts are found, how soon the figure is stable, how much memory a long
// run holds, and what the loop costs inside a driver's callback against a
// callback that only writes silence, measured in the same run. Prints
// Markdown tables for docs/performance.md. Not a test: nothing here fails.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "loopback/LoopAnalyzer.h"
#include "loopback/LoopGenerator.h"
#include "loopback/SampleFormat.h"
#include "tests/unit/SyntheticLoop.h"

// Every allocation counted, for the memory a run holds.
namespace {
// Bytes currently held through the global operator new, and the highest that total has reached;
// LongRun resets the peak before it starts.
std::atomic<size_t> heldBytes{0};
std::atomic<size_t> peakBytes{0};
// Each block starts with a 16-byte header that stores its requested size; 16 keeps the returned
// pointer on the same 16-byte alignment as malloc's block.
constexpr size_t Header = 16;
} // namespace

// Records the size in the header, adds it to the held total, then raises the peak.
// compare_exchange_weak reloads `peak` when it fails, so the loop ends once the stored peak is at
// least `now` or the store succeeds.
void* operator new(size_t size)
{
    auto* block = static_cast<unsigned char*>(std::malloc(size + Header));
    if (!block)
        throw std::bad_alloc();
    *reinterpret_cast<size_t*>(block) = size;
    const size_t now = heldBytes += size;
    size_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return block + Header;
}

void operator delete(void* pointer) noexcept
{
    if (!pointer)
        return;
    // The size comes back from the header, so every block freed here must have come from the
    // operator new above.
    auto* block = static_cast<unsigned char*>(pointer) - Header;
    heldBytes -= *reinterpret_cast<size_t*>(block);
    std::free(block);
}

// Array and sized forms all go through the same pair; the sized deletes ignore their size argument
// and use the header.
void* operator new[](size_t size) { return operator new(size); }
void operator delete[](void* pointer) noexcept { operator delete(pointer); }
void operator delete(void* pointer, size_t) noexcept { operator delete(pointer); }
void operator delete[](void* pointer, size_t) noexcept { operator delete(pointer); }

namespace {

// Every run uses the same -20 and 20000 plan arguments at its rate; no delay tried in Precision
// goes above 20000.
LoopPlan Plan(double rate)
{
    return *MakeLoopPlan({rate, -20, 20000});
}

// Sorts a copy and takes the middle element, or the mean of the middle two for an even count: {1,
// 2, 3, 10} gives 2.5.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Precision: measured minus true over synthetic loops at -20 dBFS with
// -80 dBFS of noise.
void Precision()
{
    struct Group {
        const char* name;
        double rate;
        std::vector<double> delays;
        double gainDb;
        bool inverted;
    };
    const Group groups[] = {
        {"48 kHz, whole delays", 48000, {0, 1, 2, 16, 64, 100, 256, 1000, 2048, 3000, 4096, 8192, 12345, 16384, 19999, 20000}, 0, false},
        {"48 kHz, fractional delays", 48000, {0.5, 1.25, 7.75, 63.1, 100.5, 255.9, 999.99, 2047.5, 3000.333, 4096.875, 8191.2, 12345.6, 16383.45, 19999.05, 19999.5, 19999.95}, 0, false},
        {"44.1 kHz, whole and fractional", 44100, {0, 17, 441.5, 2205.25, 9999.9, 20000}, 0, false},
        {"96 kHz, whole and fractional", 96000, {0, 96.5, 1500.125, 4000, 12000.7, 20000}, 0, false},
        {"48 kHz, -6 dB and inverted", 48000, {3.5, 512, 2500.4, 7000.8, 15000, 19999.9}, -6, true},
    };
    std::printf("| loops | count | max abs(error) | median abs(error) | pulse's whole samples off by | aim |\n");
    std::printf("|---|---|---|---|---|---|\n");
    std::vector<double> all;
    for (const Group& group : groups) {
        const LoopPlan plan = Plan(group.rate);
        // Rendered once per group, long enough for the largest delay, 20000, plus 2000 frames;
        // each case uses a prefix of it.
        const Signal sent = Rendered(plan, static_cast<size_t>(plan.latencyEnd(20000) + 2000));
        std::vector<double> errors;
        double pulseOff = 0;
        for (double delay : group.delays) {
            const size_t frames = static_cast<size_t>(plan.latencyEnd(static_cast<int64_t>(delay)) + 2000);
            Signal in = Through(Signal(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(frames)),
                                {delay, group.gainDb, group.inverted});
            // The seed depends on the delay, so each case gets different noise: delay 0.5 gives
            // seed 5.
            AddNoise(in, -80, static_cast<unsigned>(delay * 8 + 1));
            const LoopResult result = Analysed(plan, in);
            // A missing figure counts as infinite error, so the group's maximum shows it.
            const double error = result.roundTripSamples ? std::abs(*result.roundTripSamples - delay) : INFINITY;
            errors.push_back(error);
            all.push_back(error);
            // The largest gap between the pulse's whole-sample delay and the true delay over the
            // group.
            if (result.pulseDelay)
                pulseOff = std::max(pulseOff, std::abs(static_cast<double>(*result.pulseDelay) - delay));
        }
        std::printf("| %s | %zu | %.5f | %.5f | %.1f | <= 0.01 |\n", group.name, errors.size(),
                    *std::max_element(errors.begin(), errors.end()), Median(errors), pulseOff);
    }
    std::printf("| all | %zu | %.5f | %.5f | | <= 0.01 |\n\n", all.size(),
                *std::max_element(all.begin(), all.end()), Median(all));
}

// Dropouts: each stretch alone in its own run, in the tracking phase.
void Dropouts()
{
    const LoopPlan plan = Plan(48000);
    const Loop loop{3000.5};
    const Signal clean = Through(Rendered(plan, 80000), loop);
    const int64_t sizes[] = {1, 2, 3, 5, 7, 13, 16, 32, 64, 100, 128, 256, 480, 512, 1000, 1024, 2048, 3000, 4096, 8192};
    std::printf("| stretch | cases | found | size exact | frame off by at most | other events |\n");
    std::printf("|---|---|---|---|---|---|\n");
    // Click runs only at size 1: the sizes ascend, so the first size above 1 ends its loop; each
    // other kind has 20 sizes at 3 positions, 60 cases.
    for (Edit::Kind kind : {Edit::Drop, Edit::Repeat, Edit::Zeros, Edit::Click}) {
        int cases = 0, found = 0, exact = 0, others = 0;
        double frameOff = 0;
        for (int64_t size : sizes) {
            if (kind == Edit::Click && size > 1)
                break;
            for (int64_t at : {40000, 43210, 51234}) {
                Signal in = Edited(clean, {{kind, at, size}});
                // Dropping shortens the signal and repeating or inserting lengthens it; trimming
                // to 70000 frames gives every case the same length.
                in.resize(70000);
                AddNoise(in, -80, static_cast<unsigned>(at + size));
                const LoopResult result = Analysed(plan, in);
                ++cases;
                // Expected size: +size for a drop, -size for repeated or inserted samples, 0 for a
                // click; repeating 64 samples should give -64.
                const int64_t expected = kind == Edit::Drop ? size : kind == Edit::Click ? 0 : -size;
                for (const LoopDropout& dropout : result.dropouts) {
                    // An event within 4 frames of the edit counts as found, so two events near it
                    // both count; any event farther away counts as another event.
                    if (std::abs(dropout.frame - at) <= 4) {
                        ++found;
                        exact += dropout.samples == expected;
                        frameOff = std::max(frameOff, std::abs(static_cast<double>(dropout.frame - at)));
                    } else {
                        ++others;
                    }
                }
            }
        }
        const char* name = kind == Edit::Drop     ? "dropped, 1 to 8192 samples"
                           : kind == Edit::Repeat ? "repeated, 1 to 8192 samples"
                           : kind == Edit::Zeros  ? "silence inserted, 1 to 8192 samples"
                                                  : "click of 0.3 of the test tone";
        std::printf("| %s | %d | %d | %d | %.0f | %d |\n", name, cases, found, exact, frameOff, others);
    }
    std::printf("\n");
}

// A minute of clean loop: every event would be a false alarm.
void CleanMinute()
{
    const LoopPlan plan = Plan(48000);
    const int64_t delay = 3000;
    const LoopGenerator generator(plan);
    LoopAnalyzer analyzer(plan);
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0, 1e-4);
    std::vector<float> piece(256);
    // 60 s at 48 kHz is 2,880,000 frames, exactly 11,250 pieces of 256.
    for (int64_t frame = 0; frame < 60 * 48000; frame += 256) {
        // Rendering from frame - delay gives the signal as it arrives 3000 frames late.
        generator.render(frame - delay, piece.data(), piece.size());
        for (float& sample : piece)
            sample = static_cast<float>(sample + noise(random));
        analyzer.feed(frame, piece.data(), piece.size());
    }
    const LoopResult result = analyzer.result();
    double low = INFINITY, high = -INFINITY;
    for (const LoopEstimate& estimate : result.estimates) {
        low = std::min(low, estimate.samples);
        high = std::max(high, estimate.samples);
    }
    std::printf("| clean loop, 60 s at 48 kHz, delay 3000 | events | unstable | estimates | their spread |\n");
    std::printf("|---|---|---|---|---|\n");
    std::printf("| | %zu | %s | %zu | %.5f samples |\n\n", result.dropouts.size(), result.unstable ? "yes" : "no",
                result.estimates.size(), high - low);
}

// Signal time to a figure within 0.01 sample of the final one, staying so.
void TimeToFigure()
{
    std::printf("| delay at 48 kHz | figure stable from input frame | seconds | the result's roundTripFoundAt |\n");
    std::printf("|---|---|---|---|\n");
    const LoopPlan plan = Plan(48000);
    for (double delay : {64.0, 512.25, 1000.5, 2000.0, 3000.75, 5000.5, 10000.0, 20000.0}) {
        // Enough input for the delay's latency window plus 4800 frames, a tenth of a second at 48
        // kHz.
        const size_t frames = static_cast<size_t>(plan.latencyEnd(static_cast<int64_t>(delay)) + 4800);
        Signal in = Through(Rendered(plan, frames), {delay});
        AddNoise(in, -80);
        LoopAnalyzer analyzer(plan);
        std::vector<std::pair<int64_t, std::optional<double>>> figures;
        // After each 256-frame piece, the current figure is kept with the frame its piece ends on.
        for (size_t at = 0; at < in.size(); at += 256) {
            const size_t count = std::min<size_t>(256, in.size() - at);
            analyzer.feed(static_cast<int64_t>(at), in.data() + at, count);
            figures.emplace_back(static_cast<int64_t>(at + count), analyzer.result().roundTripSamples);
        }
        const double final = *figures.back().second;
        int64_t stable = -1;
        // Walks back from the end while figures stay within 0.01 of the final one; `stable`
        // becomes the earliest end frame after which every figure stays that close.
        for (auto it = figures.rbegin(); it != figures.rend(); ++it) {
            if (!it->second || std::abs(*it->second - final) > 0.01)
                break;
            stable = it->first;
        }
        std::printf("| %.2f | %lld | %.3f | %.3f |\n", delay, static_cast<long long>(stable), stable / 48000.0,
                    analyzer.result().roundTripFoundAt.value_or(NAN));
    }
    std::printf("\n");
}

// Memory a long run holds: 600 s at 192 kHz, fed in 4096-frame pieces, with a
// dropout every 10 s so the lists fill too.
void LongRun()
{
    const LoopPlan plan = Plan(192000);
    const LoopGenerator generator(plan);
    std::vector<float> piece(4096);
    // Measures only what this run holds: the held total before it, and a peak restarted from that
    // total.
    const size_t before = heldBytes;
    peakBytes = before;
    size_t held = 0;
    size_t resultBytes = 0;
    int64_t slips = 0;
    {
        LoopAnalyzer analyzer(plan);
        int64_t delay = 6000;
        uint32_t noise = 1;
        // 600 s at 192 kHz is 115,200,000 frames, exactly 28,125 pieces of 4096.
        for (int64_t frame = 0; frame < 600 * 192000; frame += 4096) {
            // Frames are multiples of 4096, so in each 10 s window (1,920,000 frames) exactly one
            // piece has a remainder below 4096; the first window is excluded by frame > 192000,
            // giving 59 slips in all.
            if (frame > 192000 && frame % (10 * 192000) < 4096) {
                ++delay;  // a lost frame every 10 s
                ++slips;
            }
            generator.render(frame - delay, piece.data(), piece.size());
            for (float& sample : piece) {
                // A 32-bit linear congruential step that wraps through unsigned arithmetic; read
                // as signed and divided by 2^31 it lies in [-1, 1), then it is scaled to about
                // 1e-4.
                noise = noise * 1664525 + 1013904223;
                sample += static_cast<float>(static_cast<int32_t>(noise) * 1e-4 / 2147483648.0);
            }
            analyzer.feed(frame, piece.data(), piece.size());
        }
        // Taken while the analyzer is still alive, so it counts everything the run still holds,
        // the analyzer's own memory included.
        held = heldBytes - before;
        const LoopResult result = analyzer.result();
        // Counts only the elements the lists hold, not any spare capacity.
        resultBytes = result.estimates.size() * sizeof(LoopEstimate) + result.dropouts.size() * sizeof(LoopDropout);
        std::printf("| 600 s at 192 kHz (115.2 M frames), one slip every 10 s | held at the end | peak | the result's lists | dropouts found |\n");
        std::printf("|---|---|---|---|---|\n");
        std::printf("| | %.1f KB | %.1f KB | %.1f KB (%zu estimates) | %lld of %lld |\n\n", held / 1000.0,
                    (peakBytes - before) / 1000.0, resultBytes / 1000.0, result.estimates.size(),
                    static_cast<long long>(result.added), static_cast<long long>(slips));
    }
}

// The callback: a ring the worker drains, as the streaming host will have.
class Ring {
public:
    // Single producer. head and tail only grow and wrap as unsigned values; head - tail is the
    // fill and indices are masked, which needs a power-of-two Size.
    bool push(const float* samples, size_t count)
    {
        const size_t head = head_.load(std::memory_order_relaxed);
        const size_t tail = tail_.load(std::memory_order_acquire);
        // Free space is Size minus the fill; with head 65536 and tail 32 only 32 samples fit.
        if (Size - (head - tail) < count)
            return false;
        for (size_t i = 0; i < count; ++i)
            data_[(head + i) & (Size - 1)] = samples[i];
        // The release store makes the written samples visible before the new head to whoever loads
        // head with acquire.
        head_.store(head + count, std::memory_order_release);
        return true;
    }
    // The worker's side, here on the same thread: everything is taken.
    void drain() { tail_.store(head_.load(std::memory_order_acquire), std::memory_order_release); }

private:
    static constexpr size_t Size = 1 << 16;
    // 65536 floats, 256 KiB, held inside Callback, which CallbackCost keeps on its stack.
    float data_[Size] = {};
    std::atomic<size_t> head_{0};
    std::atomic<size_t> tail_{0};
};

constexpr size_t Frames = 32;

struct Callback {
    // The generator is built from `plan`, so `plan` must stay declared before it.
    LoopPlan plan = Plan(192000);
    LoopGenerator generator{plan};
    int32_t output[Frames] = {};
    int32_t input[Frames] = {};
    float rendered[Frames] = {};
    float captured[Frames] = {};
    Ring ring;
    int64_t frame = 0;
};

// The benchmark functions receive only their state, so they reach the shared buffers through this
// pointer, which CallbackCost sets before the runs.
Callback* TheCallback;

void Silence(benchmark::State& state)
{
    Callback& c = *TheCallback;
    for (auto _ : state) {
        WriteSilence(SampleFormat::Int32LSB, c.output, Frames);
        // Keeps the writes from being optimised away as unused.
        benchmark::ClobberMemory();
    }
}

void LoopOn(benchmark::State& state)
{
    Callback& c = *TheCallback;
    for (auto _ : state) {
        c.generator.render(c.frame, c.rendered, Frames);
        WriteSamples(SampleFormat::Int32LSB, c.output, c.rendered, Frames);
        ReadSamples(SampleFormat::Int32LSB, c.input, c.captured, Frames);
        // With 32 samples per push into 65536 slots, the ring fills every 2048 iterations; it is
        // then drained and the push retried, so the drain's cost is spread over the loop's
        // figures.
        if (!c.ring.push(c.captured, Frames)) {
            c.ring.drain();
            c.ring.push(c.captured, Frames);
        }
        // The frame advances by 32 and returns to 0 rather than reaching 600 s at 192 kHz.
        c.frame = c.frame + static_cast<int64_t>(Frames) < 600 * 192000 ? c.frame + static_cast<int64_t>(Frames) : 0;
        benchmark::ClobberMemory();
    }
}

void RenderOnly(benchmark::State& state)
{
    Callback& c = *TheCallback;
    for (auto _ : state) {
        c.generator.render(c.frame, c.rendered, Frames);
        c.frame = c.frame + static_cast<int64_t>(Frames) < 600 * 192000 ? c.frame + static_cast<int64_t>(Frames) : 0;
        benchmark::ClobberMemory();
    }
}

// Collects each repetition's adjusted real time by benchmark name, skipping aggregate rows and
// runs with no iterations; the medians are taken afterwards.
class Medians : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    }
    std::map<std::string, std::vector<double>> times;  // ns per iteration
};

void CallbackCost(int argc, char** argv)
{
    Callback callback;
    // A frame deep into the test tone, and input that looks like a loop.
    callback.frame = callback.plan.testStart + 1000;
    // A rising ramp; the last value, 31 x 4,000,000 = 124,000,000, fits in int32.
    for (size_t i = 0; i < Frames; ++i)
        callback.input[i] = static_cast<int32_t>(i * 4000000);
    TheCallback = &callback;
    benchmark::RegisterBenchmark("silence", Silence)->Repetitions(21)->MinTime(0.05);
    benchmark::RegisterBenchmark("loop", LoopOn)->Repetitions(21)->MinTime(0.05);
    benchmark::RegisterBenchmark("render", RenderOnly)->Repetitions(21)->MinTime(0.05);
    std::vector<char*> args(argv, argv + argc);
    // Random interleaving mixes the repetitions of the three benchmarks; the string is kept in a
    // local because `args` points into its buffer.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    Medians medians;
    benchmark::RunSpecifiedBenchmarks(&medians);

    // 32 frames at 192 kHz last 166,666.7 ns, shown as 166.7 us.
    const double period = Frames / 192000.0 * 1e9;  // ns
    const double silence = Median(medians.times["silence"]);
    std::printf("| callback of %zu frames at 192 kHz (period %.1f us), int32 LSB | median of 21 | share of the period | ratio to silence |\n",
                Frames, period / 1000);
    std::printf("|---|---|---|---|\n");
    const std::pair<const char*, const char*> rows[] = {
        {"silence", "only silence written (baseline)"},
        {"render", "the generator's render alone"},
        {"loop", "loop on: render, write int32, read int32, hand on"},
    };
    for (const auto& [name, label] : rows) {
        const double time = Median(medians.times[name]);
        // Share of the period and ratio to silence: a median of 50 ns is 0.03 % of the period.
        std::printf("| %s | %.1f ns | %.4f %% | %.2f |\n", label, time, 100 * time / period, time / silence);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    std::printf("## Precision\n\n");
    Precision();
    std::printf("## Dropouts\n\n");
    Dropouts();
    CleanMinute();
    std::printf("## Time to a stable figure\n\n");
    TimeToFigure();
    std::printf("## Memory\n\n");
    LongRun();
    std::printf("## Inside the callback\n\n");
    // Flushes the printed tables before the benchmark library starts its own output.
    std::fflush(stdout);
    CallbackCost(argc, argv);
    return 0;
}
