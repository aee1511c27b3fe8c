/*
 * Builds the loopback test signals. Rendered runs a LoopGenerator over a frame count in cycling
 * piece sizes. Delayed and Through turn that output into what comes back over a loop, and AddNoise
 * and Edited spoil it. Analysed feeds the result to a LoopAnalyzer in the same kind of pieces.
 * Rendered and Analysed both pass each piece's absolute first frame, so the piece sizes change
 * only how the work is split.
 */
#include "tests/unit/SyntheticLoop.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "loopback/LoopAnalyzer.h"
#include "loopback/LoopGenerator.h"

const std::vector<size_t> MixedPieces = {32, 256, 1000};

Signal Rendered(const LoopPlan& plan, size_t frames, const std::vector<size_t>& pieces)
{
    const LoopGenerator generator(plan);
    Signal out(frames);
    size_t at = 0;
    for (size_t piece = 0; at < frames; ++piece) {
        // Piece sizes are used in turn and the last one is cut short: 1500 frames with MixedPieces
        // go as 32, 256, 1000, 32 and then 180.
        const size_t count = std::min(pieces[piece % pieces.size()], frames - at);
        generator.render(static_cast<int64_t>(at), out.data() + at, count);
        at += count;
    }
    return out;
}

Signal Delayed(const Signal& sent, double delay)
{
    const auto whole = static_cast<int64_t>(std::floor(delay));
    const double fraction = delay - static_cast<double>(whole);
    Signal out(sent.size(), 0.0f);
    // A whole-sample delay is a plain shift, and the frames before it stay zero.
    if (fraction == 0) {
        for (size_t n = static_cast<size_t>(std::max<int64_t>(whole, 0)); n < out.size(); ++n)
            out[n] = sent[static_cast<size_t>(static_cast<int64_t>(n) - whole)];
        return out;
    }
    constexpr int Half = 32;
    double taps[2 * Half];
    // Tap k weighs sent[n - whole - k] by a sinc at t = k - fraction under a Blackman window, and
    // t is never zero here because fraction isn't. For delay 2.25 the largest tap is k = 0 (t =
    // -0.25), on sent[n - 2], next to k = 1 (t = 0.75) on sent[n - 3].
    for (int k = -Half + 1; k <= Half; ++k) {
        const double t = k - fraction;
        const double sinc = std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
        const double window = 0.42 + 0.5 * std::cos(std::numbers::pi * t / Half) +
                              0.08 * std::cos(2 * std::numbers::pi * t / Half);
        taps[k + Half - 1] = sinc * window;
    }
    for (size_t n = 0; n < out.size(); ++n) {
        double sum = 0;
        for (int k = -Half + 1; k <= Half; ++k) {
            const int64_t from = static_cast<int64_t>(n) - whole - k;
            // Samples outside sent count as zero, so the ends of out fade in and out over the
            // taps' reach.
            if (from >= 0 && from < static_cast<int64_t>(sent.size()))
                sum += taps[k + Half - 1] * sent[static_cast<size_t>(from)];
        }
        out[n] = static_cast<float>(sum);
    }
    return out;
}

Signal Through(const Signal& sent, const Loop& loop)
{
    Signal in = Delayed(sent, loop.delay);
    // For example, -6 dB gives a gain of about 0.501, which is negated when the loop is inverted.
    const double gain = std::pow(10.0, loop.gainDb / 20) * (loop.inverted ? -1 : 1);
    for (float& sample : in)
        sample = static_cast<float>(sample * gain);
    return in;
}

void AddNoise(Signal& in, double dbfs, unsigned seed)
{
    if (dbfs < -200)
        return;
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, std::pow(10.0, dbfs / 20));
    for (float& sample : in)
        sample = static_cast<float>(sample + noise(random));
}

Signal Edited(Signal in, const std::vector<Edit>& edits)
{
    for (const Edit& edit : edits) {
        const auto at = in.begin() + edit.frame;
        switch (edit.kind) {
        case Edit::Drop:
            in.erase(at, at + edit.samples);
            break;
        case Edit::Repeat: {
            // The samples just before frame are copied first because inserting a vector's own
            // range into itself is not allowed, and insert can move the storage.
            const Signal copy(at - edit.samples, at);
            in.insert(at, copy.begin(), copy.end());
            break;
        }
        case Edit::Click:
            *at += 0.02f;
            break;
        case Edit::Zeros:
            in.insert(at, static_cast<size_t>(edit.samples), 0.0f);
            break;
        }
    }
    return in;
}

LoopResult Analysed(const LoopPlan& plan, const Signal& in, const std::vector<size_t>& pieces)
{
    LoopAnalyzer analyzer(plan);
    size_t at = 0;
    for (size_t piece = 0; at < in.size(); ++piece) {
        const size_t count = std::min(pieces[piece % pieces.size()], in.size() - at);
        analyzer.feed(static_cast<int64_t>(at), in.data() + at, count);
        at += count;
    }
    return analyzer.result();
}
