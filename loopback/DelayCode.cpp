/*
 * Turns per-tone phases into a delay in samples. Phases are kept as shares of a cycle in [0, 1). A
 * decoder seeds the delay from one tone's phase times its period, and Chain settles each further
 * tone's half-cycle choice. Nearest places the result within half a range of `expected`, and
 * Decoded scores it by the RMS phase error of tones 1 on.
 */
#include "loopback/DelayCode.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double Range = PhaseUnits;

double Fraction(double cycles)
{
    return cycles - std::floor(cycles);
}

// To [-0.5, 0.5] of a cycle.
double Wrapped(double cycles)
{
    return cycles - std::round(cycles);
}

// `delay` is known modulo `period`; each tone from `first` on then tells
// whether it is `period` more, and doubles the period.
double Chain(const DelayPhases& phases, double delay, double period, int first)
{
    for (int tone = first; tone < ToneCount; ++tone) {
        // A candidate whose predicted phase is more than a quarter cycle off is the wrong one of
        // the two, so the delay moves up by the current period.
        if (std::abs(Wrapped(phases[tone] - ToneFrequency(tone) * delay)) > 0.25)
            delay += period;
        period *= 2;
    }
    return delay;
}

// `delay` moved by whole multiples of 65536 to lie nearest `expected`.
double Nearest(double delay, double expected)
{
    return delay + Range * std::round((expected - delay) / Range);
}

DecodedDelay Decoded(const DelayPhases& phases, double delay)
{
    double sum = 0;
    for (int tone = 1; tone < ToneCount; ++tone) {
        const double error = Wrapped(phases[tone] - ToneFrequency(tone) * delay);
        sum += error * error;
    }
    return {delay, std::sqrt(sum / (ToneCount - 1)) / 0.25};
}

} // namespace

DelayPhases PhasesOf(const ToneModel& model, bool inverted)
{
    DelayPhases phases{};
    for (int tone = 0; tone < AllTones; ++tone)
        phases[tone] = Fraction(-std::arg(model.c[tone]) / (2 * std::numbers::pi) + (inverted ? 0.5 : 0.0));
    return phases;
}

DelayPhases PhasesBetween(const ToneModel& model, const ToneModel& reference)
{
    DelayPhases phases{};
    for (int tone = 0; tone < AllTones; ++tone)
        phases[tone] =
            Fraction(-std::arg(Times(model.c[tone], std::conj(reference.c[tone]))) / (2 * std::numbers::pi));
    return phases;
}

DecodedDelay DecodeWithFirstTone(const DelayPhases& phases, double expected)
{
    const double period = 1 / ToneFrequency(0);
    return Decoded(phases, Nearest(Chain(phases, phases[0] * period, period, 1), expected));
}

DecodedDelay DecodeWithLowTones(const DelayPhases& phases, bool withTestTone, double expected)
{
    const double period = 1 / ToneFrequency(1);
    double delay = Nearest(Chain(phases, phases[1] * period, period, 2), expected);
    if (withTestTone) {
        const double error = phases[TestTone] * TestTonePeriod - delay;
        // Only the test tone's error, wrapped to within half its period, is added, so the fraction
        // changes but the placement does not.
        delay += error - TestTonePeriod * std::round(error / TestTonePeriod);
    }
    return Decoded(phases, delay);
}
