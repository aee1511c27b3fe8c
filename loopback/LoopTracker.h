#pragma once
// Follows the loop's tones from the multi-tone's arrival to the end of the
// run: the round trip from the multi-tone, then every dropout against the
// phase-locked test tone.
//
// Each tone is demodulated as the method has it: I/Q sums over 16 samples,
// two one-pole low-passes with coefficient 200/fs (a time constant of 80 ms).
// The low-passes start from a least-squares fit of the first 1024 samples
// rather than from zero, so the figure needs no settling time. With the
// model locked, every sample is checked against its prediction; a sample off
// by more than 10 % of the locked tone's amplitude opens an event. The event
// is sized first by trying every whole shift of the old model within 2048
// samples against the next 128 samples; when no shift explains them (a
// fraction, a change of gain, a longer slip, a noisy loop), by fitting the
// tones again over 1024 samples, whose phase changes decode like the delay
// itself, to any slip up to +-32768 samples. A best splice point between the
// old model and the new one gives its frame. A shift of 0 is a glitch.
//
// Blind spots: the 64 frames around the switch to the test tone (a slip there
// is found by the low tones, which go on through it, and placed at the
// switch), and the 32 frames after an event's first sample, which belong to
// it: two clicks that close are one glitch.

#include <cstdint>
#include <optional>
#include <vector>

#include "loopback/LoopPlan.h"
#include "loopback/LoopResult.h"
#include "loopback/Tones.h"

class LoopTracker {
public:
    // `pulseDelay`: the pulse's lag, which says where the multi-tone arrives.
    LoopTracker(const LoopPlan& plan, int64_t pulseDelay);

    // The first frame the tracker wants; earlier ones are ignored.
    int64_t firstFrame() const { return start_; }
    // Input in frame order; a jump in `frame` is a gap the host left.
    void push(int64_t frame, const float* samples, size_t count);
    // The figures so far, into `result`.
    void fill(LoopResult& result) const;

private:
    enum class Mode { Fitting, Locked, Ended };
    enum class Purpose { Start, Event, Switch };

    struct LatencyEstimate {
        int64_t frame;
        double samples;
        int64_t shift;  // slips found before it
    };

    void run();
    bool fitWindow();
    void keepHistory(int64_t end);
    bool quickShift(int64_t& change) const;
    void avoidSwitch(int64_t windowEnd);
    void settle(double change, const ToneModel& after, int64_t disturbed);
    bool lockedBlock();
    void resolveStart(const ToneFit& fit);
    void resolveEvent(const ToneFit& fit);
    void resolveSwitch(const ToneFit& fit);
    void openEvent(int64_t frame);
    void nextWindow();
    void lock(int64_t frame, const ToneModel& model);
    void estimate(int64_t frame);
    void record(DropoutKind kind, int64_t frame, int64_t samples, int64_t disturbedFrames);
    int64_t spliceFrame(const ToneModel& after) const;
    int64_t switchFrame() const;
    double threshold() const;
    bool clean(const ToneFit& fit) const;
    std::optional<double> figure() const;
    void compact();

    LoopPlan plan_;
    int64_t pulseDelay_;
    int64_t start_;
    double lowPass_;
    int64_t estimateEvery_;

    // Input not yet dropped: frames [bufferFrame_, bufferFrame_ + size).
    std::vector<float> buffer_;
    int64_t bufferFrame_;
    int64_t position_;  // next frame to look at
    int64_t lastFrame_ = 0;

    Mode mode_ = Mode::Fitting;
    Purpose purpose_ = Purpose::Start;
    int64_t windowStart_;
    ToneSet set_;
    bool tracking_ = false;  // after the switch to the test tone
    // e^{j 2 pi f m} for m within a block, each tone's.
    double turnRe_[AllTones][16];
    double turnIm_[AllTones][16];

    ToneModel first_;   // low-pass stage one
    ToneModel model_;   // stage two: the model
    ToneModel frozen_;  // the model when an event opened
    double baseline_ = 0;  // the start fit's residual: the loop's own noise
    bool inverted_ = false;
    bool noLoop_ = false;

    int64_t switchAt_ = 0;  // the frame the test tone arrives at, as expected
    bool eventOpen_ = false;
    int64_t eventFrame_ = 0;
    int quickTries_ = 0;
    std::vector<float> history_;  // around the event, for its splice
    int64_t historyFrame_ = 0;

    int64_t shift_ = 0;  // the slips found, added up (later is positive)
    double offset_ = 0;  // test tone's delay to the figure's
    int64_t nextEstimate_ = 0;
    std::vector<LatencyEstimate> latency_;
    std::optional<double> figureSeconds_;
    double residual_ = 0;
    double firstToneAmplitude_ = 0;
    bool drifted_ = false;
    std::vector<LoopEstimate> estimates_;
    int64_t estimateInterval_;
    int64_t nextListed_ = 0;
    std::vector<LoopDropout> dropouts_;
    int64_t dropped_ = 0;
    int64_t added_ = 0;
    int64_t glitches_ = 0;
};
