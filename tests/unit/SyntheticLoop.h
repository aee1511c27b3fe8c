#pragma once
// Loops built from the generator's own output, as a cable or a driver's own
// loopback would return it: for the loopback tests and the benchmark.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "loopback/LoopPlan.h"
#include "loopback/LoopResult.h"

using Signal = std::vector<float>;

// Callback-sized pieces, in turn.
extern const std::vector<size_t> MixedPieces;

// What the generator sends for `frames` frames, rendered in `pieces`.
Signal Rendered(const LoopPlan& plan, size_t frames, const std::vector<size_t>& pieces = MixedPieces);

struct Loop {
    double delay = 0;
    double gainDb = 0;
    bool inverted = false;
    double noiseDbfs = -80;  // RMS; below -200: none
};

// `sent` delayed by any fraction of a sample: a Blackman-windowed sinc with
// 64 taps, exact to far below 0.001 sample at the loop's tones. It looks 32
// samples ahead, as a band-limited delay must.
Signal Delayed(const Signal& sent, double delay);

// Delayed, scaled and perhaps inverted; no noise yet.
Signal Through(const Signal& sent, const Loop& loop);

// White noise of `dbfs` RMS from a fixed seed.
void AddNoise(Signal& in, double dbfs, unsigned seed = 7);

// A stretch lost, repeated, clicked or silenced, at a frame of the input as
// the analyzer sees it.
struct Edit {
    enum Kind { Drop, Repeat, Click, Zeros } kind;
    int64_t frame;
    int64_t samples;
};

// The edits applied in order, each at a frame of the input edited so far.
Signal Edited(Signal in, const std::vector<Edit>& edits);

// The analyzer's result for `in` fed in `pieces`.
LoopResult Analysed(const LoopPlan& plan, const Signal& in, const std::vector<size_t>& pieces = MixedPieces);
