#pragma once
// The loop's return seen as the tones that were sent: each tone i comes back
// as Im(c_i e^{j theta_i(n)}), theta_i its phase as sent at frame n, so c_i
// holds the loop's gain and phase at that tone. A delay of D samples makes
// c_i = gain * amplitude * e^{-j 2 pi f_i D}.

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>

#include "loopback/LoopPlan.h"
#include "loopback/LoopSignal.h"

using Complex = std::complex<double>;

// a * b written out: std::complex's operator checks for infinities through a
// library call (__muldc3), which none of our values needs.
inline Complex Times(Complex a, Complex b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// Tones 0..12 are the multi-tone, TestTone the test tone.
constexpr int TestTone = ToneCount;
constexpr int AllTones = ToneCount + 1;

// Cycles per sample.
double ToneFrequency(int tone);
// The tone's sent amplitude in the plan's scale.
double SentAmplitude(const LoopPlan& plan, int tone);
// e^{j theta} of the tone as sent at `frame`, from the exact phase.
Complex ToneRotor(const LoopPlan& plan, int tone, int64_t frame);

// The tones on air: the multi-tone during the latency phase, the test tone
// and the low tones after it. `locked` is the phase-locked one, whose
// amplitude sets the glitch threshold.
struct ToneSet {
    bool on[AllTones];
    int locked;
};
ToneSet LatencyTones();
ToneSet TrackingTones();

struct ToneModel {
    std::array<Complex, AllTones> c{};
    double dc = 0;
};

// The model's values at `count` frames from `firstFrame`.
void Render(const LoopPlan& plan, const ToneSet& set, const ToneModel& model, int64_t firstFrame,
            size_t count, double* values);

struct ToneFit {
    bool solved;
    ToneModel model;
    double residualRms;  // of the samples against the fitted model
};

// The least-squares fit of the set's tones and a DC offset to `count`
// samples from `firstFrame`: unlike a demodulator, it separates tones a few
// periods of their difference apart, so 1024 samples suffice.
ToneFit FitTones(const LoopPlan& plan, const ToneSet& set, int64_t firstFrame, const float* samples,
                 size_t count);
