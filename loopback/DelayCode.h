#pragma once
// A delay from the tones' phases. Each tone's phase gives the delay modulo
// its own period; the first tone (or the low tones' first, at fs/32) gives
// the fraction, and every further tone doubles the range by choosing between
// two candidates half a cycle apart, up to 65,536 samples.

#include <array>

#include "loopback/Tones.h"

// The share of a cycle by which a delay moves each tone: f * delay mod 1.
// Absolute, from a model alone (for an inverted loop, half a cycle off), or
// relative to `reference`: the change in delay between the two models.
using DelayPhases = std::array<double, AllTones>;
DelayPhases PhasesOf(const ToneModel& model, bool inverted);
DelayPhases PhasesBetween(const ToneModel& model, const ToneModel& reference);

struct DecodedDelay {
    double samples;   // within 32768 of what was expected
    // The low tones' RMS phase error against `samples`, as a share of a
    // quarter cycle: 0 for a clean delay, about 0.7 for an inverted loop read
    // as upright.
    double residual;
};

// The tones give the delay modulo 65536; `expected` picks which one.

// From the first tone and the twelve low tones (the latency phase).
DecodedDelay DecodeWithFirstTone(const DelayPhases& phases, double expected);
// From the twelve low tones, the fraction then taken from the test tone if
// `withTestTone` (after the latency phase). 65536 is no multiple of the test
// tone's period, so the test tone can only refine a delay once it is placed.
DecodedDelay DecodeWithLowTones(const DelayPhases& phases, bool withTestTone, double expected);
