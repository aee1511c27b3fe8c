#pragma once
// What a loopback run measured. Every figure that was not measured is absent
// (nullopt), never 0. Times are seconds on the input frame counter (frame /
// sample rate); delays are in samples (frames).

#include <cstdint>
#include <optional>
#include <vector>

// Where the analysis stands, in the order a run goes through.
enum class LoopStage {
    NoiseFloor,   // before the pulse can have come back
    PulseSearch,  // collecting every lag the pulse may come back at
    Latency,      // the multi-tone: the round trip
    Tracking,     // the test tone: dropouts, to the end of the run
    Ended,        // nothing more to learn: no loop, or no pulse found
};

// How the pulse and the multi-tone disagree on the round trip.
enum class LoopDisagreement {
    None,
    Delay,     // on the whole samples, by more than 1.5
    Polarity,  // one comes back inverted, the other not
    Weak,      // they agree, but the pulse's match or the tones' fit is nil
};

enum class DropoutKind {
    Glitch,      // samples off the prediction, the loop's timing unchanged
    Dropped,     // a stretch lost: everything after it arrives `samples` early
    Added,       // a stretch repeated or inserted: everything after it late
    Unresolved,  // the input did not match the loop again before the run ended
};

struct LoopDropout {
    DropoutKind kind;
    int64_t frame;   // input frame where it starts: the splice for a slip
    double seconds;
    // Dropped positive, added negative; 0 for a glitch or an unresolved one.
    int64_t samples;
    // How long the input was unlike the loop before it matched again, beyond
    // the splice or glitch itself; 0 for a clean splice.
    double disturbedSeconds;
};

struct LoopEstimate {
    double seconds;
    double samples;
};

struct LoopResult {
    LoopStage stage = LoopStage::NoiseFloor;

    // The round trip as the run started (a slip later changes the loop's
    // delay, not the driver's latency): the median of the multi-tone's
    // estimates, each less the slips found before it.
    std::optional<double> roundTripSamples;
    std::optional<double> roundTripMs;
    // When the figure was first known: seconds on the input counter.
    std::optional<double> roundTripFoundAt;
    // How far the figure can be trusted, 0..1: the pulse's match (the share
    // of the returned pulse's energy that the sent pulse explains within 3
    // samples of its peak) times the multi-tone's fit (1 - residual); 0 when
    // the pulse and the multi-tone disagree on the whole samples (by more
    // than 1.5) or on the polarity.
    std::optional<double> confidence;
    // Why the confidence is 0, when it is: the figure is then no measure of
    // the driver's latencies.
    LoopDisagreement disagreement = LoopDisagreement::None;
    // The multi-tone's misfit: the RMS phase error of the twelve low tones
    // against the decoded delay, as a share of a quarter cycle (the most a
    // tone can be off once decoded). Above 0.2 `poorFit` is set.
    std::optional<double> fitResidual;

    // The pulse's cross-correlation: the best lag in 0..maxDelay and its
    // normalised peak (magnitude; below 0.2 is no pulse).
    std::optional<int64_t> pulseDelay;
    std::optional<double> pulsePeak;

    // Nothing came back: no pulse and no signal above the noise floor, or a
    // first tone more than 46 dB below what was sent.
    bool noLoop = false;
    // Something came back but the pulse was not within 0..maxDelay: a longer
    // round trip needs a plan with a longer search. No figure is guessed.
    bool delayBeyondSearch = false;
    bool polarityInverted = false;
    bool poorFit = false;
    // Successive estimates disagree: the multi-tone's span more than 0.05
    // samples apart (slips found taken out), or the test tone's delay more
    // than 0.25 samples from the figure plus the slips found.
    bool unstable = false;

    // The loop's gain at the first tone (fs/16).
    std::optional<double> gainDb;
    // The input's RMS before anything was sent, in dB below full scale (a
    // full-scale sine reads -3 dB); digital silence reads -200.
    std::optional<double> noiseFloorDbfs;

    // The round trip over time (decimated so a run of any length keeps at
    // most 2048).
    std::vector<LoopEstimate> estimates;
    // Dropouts in time order, the first 1000 of them; the counts are of all.
    std::vector<LoopDropout> dropouts;
    int64_t dropped = 0;
    int64_t added = 0;
    int64_t glitches = 0;

    int64_t framesAnalysed = 0;
    // Input frames the host never handed over (a gap in the frame numbers):
    // ours, not the driver's, so never counted as a dropout.
    int64_t framesNotSeen = 0;
};
