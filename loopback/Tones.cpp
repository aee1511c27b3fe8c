/*
 * Gives each loop tone's frequency, sent amplitude and exact phase at any frame, and fits or
 * renders tone sets against input. ToneRotor computes a frame's phase in integers; Render and
 * FitTones start from it and then advance one sample at a time by a fixed rotation. FitTones
 * solves least squares for each selected tone's sine and cosine weights plus a DC offset by
 * Cholesky, storing them in a ToneModel that Render reads.
 */
#include "loopback/Tones.h"

#include <cmath>
#include <numbers>
#include <vector>

double ToneFrequency(int tone)
{
    // Frequencies are in cycles per sample: the test tone's is one over its period, and the others
    // are whole steps of 1/PhaseUnits.
    return tone == TestTone ? 1.0 / TestTonePeriod : ToneSteps[tone] / double{PhaseUnits};
}

double SentAmplitude(const LoopPlan& plan, int tone)
{
    const double share = tone == 0 ? FirstToneAmplitude
                         : tone == TestTone ? TestToneAmplitude
                                            : LowToneAmplitude;
    return share * plan.toneScale;
}

Complex ToneRotor(const LoopPlan& plan, int tone, int64_t frame)
{
    // The phase as a whole number of units, as the generator's tables have it.
    int64_t units;
    int64_t position;
    if (tone == TestTone) {
        units = TestTonePeriod;
        position = (frame - plan.testStart) % units;
    } else {
        units = PhaseUnits;
        // The phase is the frame offset times the step, reduced mod units in integers, so it stays
        // exact however far the frame is from the start. Example with units 8 and step 3, five
        // frames before the start: -5 % 8 is -5, times 3 is -15, % 8 is -7, and the add below
        // gives 1, one eighth of a turn.
        position = (frame - plan.toneStart) % units * ToneSteps[tone] % units;
    }
    // C++ % keeps the dividend's sign, so frames before the start land in (-units, 0] and are
    // moved into range here.
    if (position < 0)
        position += units;
    return std::polar(1.0, 2 * std::numbers::pi * static_cast<double>(position) /
                               static_cast<double>(units));
}

ToneSet LatencyTones()
{
    // Tones 0 up to ToneCount - 1 are on. The second member is tone 0 here and TestTone in
    // TrackingTones.
    ToneSet set{{}, 0};
    for (int tone = 0; tone < ToneCount; ++tone)
        set.on[tone] = true;
    return set;
}

ToneSet TrackingTones()
{
    ToneSet set{{}, TestTone};
    // Every tone from 1 to AllTones - 1 is on, so tone 0 drops out.
    for (int tone = 1; tone < AllTones; ++tone)
        set.on[tone] = true;
    return set;
}

void Render(const LoopPlan& plan, const ToneSet& set, const ToneModel& model, int64_t firstFrame,
            size_t count, double* values)
{
    // Each sample starts at the offset, and each tone that is on adds the imaginary part of its
    // weight turned to that sample's phase.
    for (size_t i = 0; i < count; ++i)
        values[i] = model.dc;
    for (int tone = 0; tone < AllTones; ++tone) {
        if (!set.on[tone])
            continue;
        // Only the first frame's phase is exact. Later samples advance by repeated rotation, so
        // rounding can accumulate over long counts.
        Complex rotor = Times(model.c[tone], ToneRotor(plan, tone, firstFrame));
        const Complex step = std::polar(1.0, 2 * std::numbers::pi * ToneFrequency(tone));
        for (size_t i = 0; i < count; ++i) {
            values[i] += rotor.imag();
            rotor = Times(rotor, step);
        }
    }
}

namespace {

// Cholesky in place on a symmetric positive definite matrix (row-major, the
// lower triangle used), then the two triangular solves. Small and fixed: 27
// unknowns at most.
bool SolveSymmetric(std::vector<double>& matrix, std::vector<double>& rhs, size_t n)
{
    for (size_t j = 0; j < n; ++j) {
        double diagonal = matrix[j * n + j];
        for (size_t k = 0; k < j; ++k)
            diagonal -= matrix[j * n + k] * matrix[j * n + k];
        // Fails on a pivot that is zero, negative or NaN. With count 0, for example, the matrix is
        // all zero and the first pivot is 0.
        if (!(diagonal > 0))
            return false;
        diagonal = std::sqrt(diagonal);
        matrix[j * n + j] = diagonal;
        for (size_t i = j + 1; i < n; ++i) {
            double sum = matrix[i * n + j];
            for (size_t k = 0; k < j; ++k)
                sum -= matrix[i * n + k] * matrix[j * n + k];
            matrix[i * n + j] = sum / diagonal;
        }
    }
    // Forward solve L y = rhs, then back solve L^T x = y. The back solve reads L's column i as
    // matrix[k * n + i], and the solution replaces rhs.
    for (size_t i = 0; i < n; ++i) {
        double sum = rhs[i];
        for (size_t k = 0; k < i; ++k)
            sum -= matrix[i * n + k] * rhs[k];
        rhs[i] = sum / matrix[i * n + i];
    }
    for (size_t i = n; i-- > 0;) {
        double sum = rhs[i];
        for (size_t k = i + 1; k < n; ++k)
            sum -= matrix[k * n + i] * rhs[k];
        rhs[i] = sum / matrix[i * n + i];
    }
    return true;
}

} // namespace

ToneFit FitTones(const LoopPlan& plan, const ToneSet& set, int64_t firstFrame, const float* samples,
                 size_t count)
{
    // Unknowns: sin and cos weights of each tone on air, then the offset.
    int tones[AllTones];
    size_t toneCount = 0;
    for (int tone = 0; tone < AllTones; ++tone)
        if (set.on[tone])
            tones[toneCount++] = tone;
    // Example: three tones on give n = 7, a sine and cosine weight for each, then the offset last.
    const size_t n = 2 * toneCount + 1;

    Complex rotor[AllTones];
    Complex step[AllTones];
    for (size_t t = 0; t < toneCount; ++t) {
        rotor[t] = ToneRotor(plan, tones[t], firstFrame);
        step[t] = std::polar(1.0, 2 * std::numbers::pi * ToneFrequency(tones[t]));
    }
    std::vector<double> matrix(n * n, 0.0);
    std::vector<double> rhs(n, 0.0);
    std::vector<double> basis(n);
    double energy = 0;
    for (size_t i = 0; i < count; ++i) {
        for (size_t t = 0; t < toneCount; ++t) {
            basis[2 * t] = rotor[t].imag();
            basis[2 * t + 1] = rotor[t].real();
            rotor[t] = Times(rotor[t], step[t]);
        }
        basis[n - 1] = 1.0;
        const double y = samples[i];
        energy += y * y;
        for (size_t r = 0; r < n; ++r) {
            rhs[r] += basis[r] * y;
            // Only the lower triangle is accumulated, the half SolveSymmetric reads.
            for (size_t c = 0; c <= r; ++c)
                matrix[r * n + c] += basis[r] * basis[c];
        }
    }
    // A^T y is kept because the solve overwrites rhs with x.
    const std::vector<double> projections = rhs;

    ToneFit fit{false, {}, 0.0};
    // On failure the fit reports solved false, with a default model and residual 0.
    if (!SolveSymmetric(matrix, rhs, n))
        return fit;
    fit.solved = true;
    double explained = 0;
    for (size_t r = 0; r < n; ++r)
        explained += rhs[r] * projections[r];
    for (size_t t = 0; t < toneCount; ++t)
        fit.model.c[tones[t]] = {rhs[2 * t], rhs[2 * t + 1]};
    fit.model.dc = rhs[n - 1];
    fit.residualRms = std::sqrt(std::max(0.0, energy - explained) / static_cast<double>(count));
    return fit;
}
