#include "loopback/LoopTracker.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "loopback/DelayCode.h"

namespace {

constexpr int Block = 16;               // I/Q sums over 16 samples
constexpr int64_t StartGuard = 64;      // the pulse's tail, the loop's own ringing
constexpr int64_t FitLength = 1024;
constexpr int64_t EventGuard = 32;      // past a splice before fitting again
constexpr int64_t SwitchGuard = 32;     // either side of the switch to the test tone
constexpr int64_t HistoryBefore = 256;  // looked back at for a splice
constexpr int64_t QuickLength = 256;    // a whole shift is tried against this many
constexpr int64_t QuickReach = 2048;    // the shifts tried, either way
constexpr int QuickTries = 4;           // windows, one after the other
// A whole shift explains the input when it leaves at most this share of the
// locked tone's amplitude, RMS, and the next best twice as much: over 256
// samples any two shifts within 4096 differ by 0.08 of it or more (by trial
// of every shift at 66 places of both tone sets), so this one is unique.
constexpr double QuickShare = 0.02;
constexpr double GlitchShare = 0.1;     // of the locked tone's amplitude
constexpr double NoiseMultiple = 6;     // of the loop's own noise, if that is more
constexpr double CleanShare = 0.05;     // a fit this close is the loop again
constexpr double StartCleanShare = 0.3;
constexpr double NoLoopShare = 0.005;   // 0.001 at 0.20: 46 dB down
constexpr double InvertedResidual = 0.3;
constexpr double PoorResidual = 0.2;
constexpr double SpreadLimit = 0.05;
constexpr double DriftLimit = 0.25;
constexpr size_t FigureEstimates = 3;
constexpr size_t MaxListed = 1000;
constexpr size_t MaxEstimates = 2048;

double Magnitude(Complex value)
{
    return std::abs(value);
}

// The model after the loop's delay changed by `change` samples.
ToneModel Shifted(const ToneModel& model, double change)
{
    ToneModel shifted = model;
    for (int tone = 0; tone < AllTones; ++tone)
        shifted.c[tone] =
            Times(shifted.c[tone], std::polar(1.0, -2 * std::numbers::pi * ToneFrequency(tone) * change));
    return shifted;
}

} // namespace

LoopTracker::LoopTracker(const LoopPlan& plan, int64_t pulseDelay)
    : plan_(plan),
      pulseDelay_(pulseDelay),
      start_(plan.toneStart + pulseDelay + StartGuard),
      // The coefficient is per 16-sample update: an 80 ms time constant.
      lowPass_(200.0 / plan.sampleRate),
      estimateEvery_(static_cast<int64_t>(std::ceil(plan.sampleRate * 0.02 / Block)) * Block),
      bufferFrame_(start_),
      position_(start_),
      windowStart_(start_),
      set_(LatencyTones()),
      estimateInterval_(estimateEvery_)
{
    for (int tone = 0; tone < AllTones; ++tone)
        for (int m = 0; m < Block; ++m) {
            turnRe_[tone][m] = std::cos(2 * std::numbers::pi * ToneFrequency(tone) * m);
            turnIm_[tone][m] = std::sin(2 * std::numbers::pi * ToneFrequency(tone) * m);
        }
}

void LoopTracker::push(int64_t frame, const float* samples, size_t count)
{
    if (mode_ == Mode::Ended)
        return;
    auto end = bufferFrame_ + static_cast<int64_t>(buffer_.size());
    const int64_t last = frame + static_cast<int64_t>(count);
    const int64_t from = std::max(frame, std::max(start_, end));
    if (from >= last)
        return;
    if (from > end) {
        // The host left a gap: the tones' phases still follow the frame
        // numbers, so only what needs contiguous samples starts again.
        buffer_.clear();
        bufferFrame_ = from;
        end = from;
        position_ = std::max(position_, from);
        if (mode_ == Mode::Fitting)
            windowStart_ = std::max(windowStart_, from);
    }
    buffer_.insert(buffer_.end(), samples + (from - frame), samples + count);
    lastFrame_ = last;
    run();
    compact();
}

void LoopTracker::run()
{
    for (;;) {
        bool progressed = false;
        if (mode_ == Mode::Fitting)
            progressed = fitWindow();
        else if (mode_ == Mode::Locked)
            progressed = lockedBlock();
        if (!progressed)
            return;
    }
}

void LoopTracker::compact()
{
    int64_t keep = mode_ == Mode::Locked ? position_ : windowStart_;
    // While whole shifts are tried, the full fit may still start at the event.
    if (eventOpen_ && (history_.empty() || quickTries_ < QuickTries))
        keep = std::min(keep, eventFrame_);
    keep -= HistoryBefore;
    const int64_t drop = std::min(keep - bufferFrame_, static_cast<int64_t>(buffer_.size()));
    if (drop < 16384)
        return;
    buffer_.erase(buffer_.begin(), buffer_.begin() + drop);
    bufferFrame_ += drop;
}

int64_t LoopTracker::switchFrame() const
{
    const double delay = latency_.empty() ? static_cast<double>(pulseDelay_ + shift_)
                                          : latency_.back().samples;
    return plan_.testStart + std::llround(delay);
}

double LoopTracker::threshold() const
{
    return std::max(GlitchShare * Magnitude(model_.c[set_.locked]), NoiseMultiple * baseline_);
}

bool LoopTracker::clean(const ToneFit& fit) const
{
    const ToneSet set = purpose_ == Purpose::Switch ? TrackingTones() : set_;
    const double amplitude = Magnitude(fit.model.c[set.locked]);
    return fit.solved && amplitude >= NoLoopShare * SentAmplitude(plan_, set.locked) &&
           fit.residualRms <= std::max(CleanShare * amplitude, 2 * baseline_);
}

void LoopTracker::keepHistory(int64_t end)
{
    if (!eventOpen_ || !history_.empty())
        return;
    // What the splice is looked for in, kept before the buffer moves on.
    const int64_t from = std::max(bufferFrame_, eventFrame_ - HistoryBefore);
    const int64_t to = std::min(end, eventFrame_ + EventGuard);
    historyFrame_ = from;
    if (from < to)
        history_.assign(buffer_.begin() + (from - bufferFrame_), buffer_.begin() + (to - bufferFrame_));
    else
        history_.push_back(0.0f);  // nothing kept; marks it taken
}

bool LoopTracker::fitWindow()
{
    const int64_t end = bufferFrame_ + static_cast<int64_t>(buffer_.size());
    if (purpose_ == Purpose::Event && quickTries_ < QuickTries) {
        if (windowStart_ + QuickLength > end)
            return false;
        keepHistory(end);
        int64_t change = 0;
        if (quickShift(change)) {
            settle(static_cast<double>(change), Shifted(frozen_, static_cast<double>(change)),
                   windowStart_ - (eventFrame_ + EventGuard));
            return true;
        }
        // The next window; after the last, full fits from the event on.
        windowStart_ = ++quickTries_ < QuickTries ? windowStart_ + QuickLength : eventFrame_ + EventGuard;
        avoidSwitch(windowStart_ + (quickTries_ < QuickTries ? QuickLength : FitLength));
        return true;
    }
    if (windowStart_ + FitLength > end)
        return false;
    keepHistory(end);
    const ToneSet set = purpose_ == Purpose::Start    ? LatencyTones()
                        : purpose_ == Purpose::Switch ? TrackingTones()
                                                      : set_;
    const ToneFit fit =
        FitTones(plan_, set, windowStart_, buffer_.data() + (windowStart_ - bufferFrame_), FitLength);
    switch (purpose_) {
    case Purpose::Start: resolveStart(fit); break;
    case Purpose::Event: resolveEvent(fit); break;
    case Purpose::Switch: resolveSwitch(fit); break;
    }
    return true;
}

bool LoopTracker::quickShift(int64_t& change) const
{
    // The squared error of the input against the old model shifted by each
    // whole number of samples: a cross-correlation with the model's values.
    const float* input = buffer_.data() + (windowStart_ - bufferFrame_);
    std::vector<double> model(static_cast<size_t>(QuickLength + 2 * QuickReach));
    Render(plan_, set_, frozen_, windowStart_ - QuickReach, model.size(), model.data());
    std::vector<double> energy(model.size() + 1, 0.0);
    for (size_t i = 0; i < model.size(); ++i)
        energy[i + 1] = energy[i] + model[i] * model[i];
    double own = 0;
    for (int64_t i = 0; i < QuickLength; ++i)
        own += double{input[i]} * input[i];
    double best = INFINITY;
    double second = INFINITY;
    for (int64_t shift = -QuickReach; shift <= QuickReach; ++shift) {
        const double* shifted = model.data() + (QuickReach - shift);
        double cross = 0;
        for (int64_t i = 0; i < QuickLength; ++i)
            cross += input[i] * shifted[i];
        const size_t from = static_cast<size_t>(QuickReach - shift);
        const double error = own - 2 * cross + energy[from + QuickLength] - energy[from];
        if (error < best) {
            second = best;
            best = error;
            change = shift;
        } else if (error < second) {
            second = error;
        }
    }
    const double amplitude = Magnitude(frozen_.c[set_.locked]);
    const double bestRms = std::sqrt(std::max(0.0, best) / QuickLength);
    const double secondRms = std::sqrt(std::max(0.0, second) / QuickLength);
    return bestRms <= QuickShare * amplitude && secondRms >= std::max(2 * bestRms, 2 * QuickShare * amplitude);
}

void LoopTracker::avoidSwitch(int64_t windowEnd)
{
    // A window must not straddle the switch to the test tone: the low tones
    // then tell what happened meanwhile.
    if (tracking_ || purpose_ == Purpose::Switch || windowEnd <= switchFrame() - SwitchGuard)
        return;
    if (purpose_ == Purpose::Start)
        frozen_ = model_;
    purpose_ = Purpose::Switch;
    switchAt_ = switchFrame();
    windowStart_ = std::max(windowStart_, switchAt_ + SwitchGuard);
}

void LoopTracker::nextWindow()
{
    windowStart_ += FitLength;
    avoidSwitch(windowStart_ + FitLength);
}

void LoopTracker::lock(int64_t frame, const ToneModel& model)
{
    first_ = model;
    model_ = model;
    mode_ = Mode::Locked;
    position_ = frame;
    eventOpen_ = false;
    history_.clear();
}

void LoopTracker::resolveStart(const ToneFit& fit)
{
    const double amplitude = Magnitude(fit.model.c[0]);
    if (fit.solved && amplitude < NoLoopShare * SentAmplitude(plan_, 0)) {
        noLoop_ = true;
        mode_ = Mode::Ended;
        return;
    }
    if (!fit.solved || fit.residualRms > StartCleanShare * amplitude) {
        nextWindow();
        return;
    }
    // An inverted loop puts every tone half a cycle off: the low tones then
    // miss the delay the first tone gives by as much as they can.
    const auto expected = static_cast<double>(pulseDelay_);
    const DecodedDelay upright = DecodeWithFirstTone(PhasesOf(fit.model, false), expected);
    if (upright.residual > InvertedResidual) {
        const DecodedDelay inverted = DecodeWithFirstTone(PhasesOf(fit.model, true), expected);
        inverted_ = inverted.residual < upright.residual;
    }
    baseline_ = fit.residualRms;
    lock(windowStart_, fit.model);
    nextEstimate_ = windowStart_ + FitLength;
}

void LoopTracker::resolveEvent(const ToneFit& fit)
{
    if (!clean(fit)) {
        nextWindow();
        return;
    }
    const int64_t disturbed = windowStart_ - (eventFrame_ + EventGuard);
    const DelayPhases moved = PhasesBetween(fit.model, frozen_);
    const DecodedDelay decoded =
        tracking_ ? DecodeWithLowTones(moved, true, 0) : DecodeWithFirstTone(moved, 0);
    if (decoded.residual > InvertedResidual) {
        // The tones moved apart: the loop changed, no shift explains it.
        settle(0, fit.model, disturbed);
        return;
    }
    // The low-passes go on from the model before the event, moved by the
    // change: more exact than 1024 samples' fit, unless the gain changed.
    const int locked = set_.locked;
    const bool sameGain =
        std::abs(Magnitude(fit.model.c[locked]) / Magnitude(frozen_.c[locked]) - 1) < 0.05;
    settle(decoded.samples, sameGain ? Shifted(frozen_, decoded.samples) : fit.model, disturbed);
}

void LoopTracker::settle(double change, const ToneModel& after, int64_t disturbed)
{
    const int64_t slip = std::llround(change);
    if (slip == 0) {
        record(DropoutKind::Glitch, eventFrame_, 0, disturbed);
    } else {
        shift_ += slip;
        // The splice is placed only where the old model held up to it.
        const int64_t frame = disturbed > 0 ? eventFrame_ : spliceFrame(after);
        record(slip > 0 ? DropoutKind::Added : DropoutKind::Dropped, frame, -slip, disturbed);
    }
    lock(windowStart_, after);
}

void LoopTracker::resolveSwitch(const ToneFit& fit)
{
    if (!clean(fit)) {
        windowStart_ += FitLength;
        return;
    }
    // The low tones go on through the switch: a change in their phases is a
    // slip somewhere between the event (or the switch) and this window.
    const int64_t eventAt = eventOpen_ ? eventFrame_ : switchAt_;
    const int64_t disturbed =
        windowStart_ - std::max(eventOpen_ ? eventFrame_ + EventGuard : 0, switchAt_ + SwitchGuard);
    const DecodedDelay decoded = DecodeWithLowTones(PhasesBetween(fit.model, frozen_), false, 0);
    const double change = decoded.samples;
    const int64_t slip = decoded.residual <= InvertedResidual ? std::llround(change) : 0;
    if (slip != 0) {
        shift_ += slip;
        record(slip > 0 ? DropoutKind::Added : DropoutKind::Dropped, eventAt, -slip, disturbed);
    } else if (eventOpen_) {
        record(DropoutKind::Glitch, eventAt, 0, disturbed);
    }
    // The test tone's own delay may differ from the first tone's by a
    // fraction (the loop's phase response at fs/13): its estimates are
    // referred to the figure through this offset.
    const double expected = figure().value_or(static_cast<double>(pulseDelay_)) + shift_;
    offset_ = expected - DecodeWithLowTones(PhasesOf(fit.model, inverted_), true, expected).samples;
    tracking_ = true;
    set_ = TrackingTones();
    ToneModel model = fit.model;
    model.c[0] = 0;
    lock(windowStart_, model);
    nextEstimate_ = windowStart_ + FitLength;
}

void LoopTracker::openEvent(int64_t frame)
{
    frozen_ = model_;
    eventOpen_ = true;
    eventFrame_ = frame;
    history_.clear();
    mode_ = Mode::Fitting;
    purpose_ = Purpose::Event;
    quickTries_ = 0;
    windowStart_ = frame + EventGuard;
    avoidSwitch(windowStart_ + QuickLength);
}

bool LoopTracker::lockedBlock()
{
    const int64_t end = bufferFrame_ + static_cast<int64_t>(buffer_.size());
    if (position_ + Block > end)
        return false;
    if (!tracking_ && position_ + Block > switchFrame() - SwitchGuard) {
        frozen_ = model_;
        mode_ = Mode::Fitting;
        purpose_ = Purpose::Switch;
        switchAt_ = switchFrame();
        windowStart_ = std::max(position_, switchAt_ + SwitchGuard);
        return true;
    }
    const float* y = buffer_.data() + (position_ - bufferFrame_);

    // Each tone's phasor at the block's first frame, exactly; within the
    // block it turns by the precomputed steps. Plain doubles: this runs for
    // every sample of the run.
    int tones[AllTones];
    int count = 0;
    double startRe[AllTones], startIm[AllTones], expectRe[AllTones], expectIm[AllTones];
    for (int tone = 0; tone < AllTones; ++tone) {
        if (!set_.on[tone])
            continue;
        const Complex start = ToneRotor(plan_, tone, position_);
        const Complex expected = Times(model_.c[tone], start);
        tones[count] = tone;
        startRe[count] = start.real();
        startIm[count] = start.imag();
        expectRe[count] = expected.real();
        expectIm[count] = expected.imag();
        ++count;
    }
    const double limit = threshold();
    double predicted[Block];
    for (int m = 0; m < Block; ++m)
        predicted[m] = model_.dc;
    for (int t = 0; t < count; ++t) {
        const double* turnRe = turnRe_[tones[t]];
        const double* turnIm = turnIm_[tones[t]];
        for (int m = 0; m < Block; ++m)
            predicted[m] += expectRe[t] * turnIm[m] + expectIm[t] * turnRe[m];
    }
    for (int m = 0; m < Block; ++m) {
        if (std::abs(y[m] - predicted[m]) > limit) {
            openEvent(position_ + m);
            return true;
        }
    }

    double mean = 0;
    for (int m = 0; m < Block; ++m)
        mean += y[m];
    first_.dc += lowPass_ * (mean / Block - first_.dc);
    model_.dc += lowPass_ * (first_.dc - model_.dc);
    for (int t = 0; t < count; ++t) {
        // sum of y e^{-j theta}, times 2j / 16: the tone's c from this block.
        const double* turnRe = turnRe_[tones[t]];
        const double* turnIm = turnIm_[tones[t]];
        double sumRe = 0;
        double sumIm = 0;
        for (int m = 0; m < Block; ++m) {
            sumRe += y[m] * turnRe[m];
            sumIm -= y[m] * turnIm[m];
        }
        const double re = startRe[t] * sumRe + startIm[t] * sumIm;
        const double im = startRe[t] * sumIm - startIm[t] * sumRe;
        const Complex measured(-2.0 * im / Block, 2.0 * re / Block);
        Complex& one = first_.c[tones[t]];
        Complex& two = model_.c[tones[t]];
        one += lowPass_ * (measured - one);
        two += lowPass_ * (one - two);
    }
    position_ += Block;
    if (position_ >= nextEstimate_) {
        estimate(position_);
        nextEstimate_ = position_ + estimateEvery_;
    }
    return true;
}

void LoopTracker::estimate(int64_t frame)
{
    const DelayPhases phases = PhasesOf(model_, inverted_);
    double value;
    if (!tracking_) {
        const DecodedDelay decoded =
            DecodeWithFirstTone(phases, static_cast<double>(pulseDelay_ + shift_));
        value = decoded.samples;
        latency_.push_back({frame, value, shift_});
        residual_ = decoded.residual;
        firstToneAmplitude_ = Magnitude(model_.c[0]);
        if (!figureSeconds_ && latency_.size() >= FigureEstimates)
            figureSeconds_ = static_cast<double>(std::max(frame, lastFrame_)) / plan_.sampleRate;
    } else {
        const std::optional<double> known = figure();
        const double expected = known.value_or(static_cast<double>(pulseDelay_)) + shift_;
        value = DecodeWithLowTones(phases, true, expected - offset_).samples + offset_;
        if (known && std::abs(value - expected) > DriftLimit)
            drifted_ = true;
    }
    if (frame >= nextListed_) {
        estimates_.push_back({static_cast<double>(frame) / plan_.sampleRate, value});
        nextListed_ = frame + estimateInterval_;
        if (estimates_.size() >= MaxEstimates) {
            // Every other one goes, and the interval doubles: a run of any
            // length keeps its whole course in bounded memory.
            size_t kept = 0;
            for (size_t i = 0; i < estimates_.size(); i += 2)
                estimates_[kept++] = estimates_[i];
            estimates_.resize(kept);
            estimateInterval_ *= 2;
        }
    }
}

void LoopTracker::record(DropoutKind kind, int64_t frame, int64_t samples, int64_t disturbedFrames)
{
    if (kind == DropoutKind::Dropped)
        ++dropped_;
    else if (kind == DropoutKind::Added)
        ++added_;
    else
        ++glitches_;
    if (dropouts_.size() < MaxListed)
        dropouts_.push_back({kind, frame, static_cast<double>(frame) / plan_.sampleRate, samples,
                             static_cast<double>(std::max<int64_t>(0, disturbedFrames)) / plan_.sampleRate});
}

int64_t LoopTracker::spliceFrame(const ToneModel& after) const
{
    // The frame from which the new model explains the input better than the
    // old one did before it: the least squared error, old before, new after.
    // The first sample found off may come a little after the splice.
    const auto size = static_cast<int64_t>(history_.size());
    const int64_t last = std::min(eventFrame_, historyFrame_ + size - 1);
    if (size < 2 || last < historyFrame_)
        return eventFrame_;
    std::vector<double> before(static_cast<size_t>(size));
    std::vector<double> since(static_cast<size_t>(size));
    Render(plan_, set_, frozen_, historyFrame_, before.size(), before.data());
    Render(plan_, set_, after, historyFrame_, since.size(), since.data());
    std::vector<double> cost(static_cast<size_t>(size) + 1, 0.0);
    for (size_t i = 0; i < before.size(); ++i) {
        const double error = history_[i] - before[i];
        cost[i + 1] = cost[i] + error * error;
    }
    double tail = 0;
    for (size_t i = since.size(); i-- > 0;) {
        const double error = history_[i] - since[i];
        tail += error * error;
        cost[i] += tail;
    }
    int64_t best = last;
    for (int64_t frame = last; frame >= historyFrame_; --frame)
        if (cost[static_cast<size_t>(frame - historyFrame_)] < cost[static_cast<size_t>(best - historyFrame_)])
            best = frame;
    return best;
}

std::optional<double> LoopTracker::figure() const
{
    if (latency_.size() < FigureEstimates)
        return std::nullopt;
    std::vector<double> values;
    for (const LatencyEstimate& estimate : latency_)
        values.push_back(estimate.samples - static_cast<double>(estimate.shift));
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2)
        return *middle;
    return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

void LoopTracker::fill(LoopResult& result) const
{
    result.stage = mode_ == Mode::Ended ? LoopStage::Ended
                   : tracking_          ? LoopStage::Tracking
                                        : LoopStage::Latency;
    if (noLoop_) {
        result.noLoop = true;
        return;
    }
    if (const std::optional<double> samples = figure()) {
        result.roundTripSamples = samples;
        result.roundTripMs = *samples * 1000 / plan_.sampleRate;
        result.roundTripFoundAt = figureSeconds_;
        result.fitResidual = residual_;
        result.poorFit = residual_ > PoorResidual;
        result.gainDb = 20 * std::log10(firstToneAmplitude_ / SentAmplitude(plan_, 0));
        result.polarityInverted = inverted_;
        double low = latency_.front().samples - static_cast<double>(latency_.front().shift);
        double high = low;
        for (const LatencyEstimate& estimate : latency_) {
            low = std::min(low, estimate.samples - static_cast<double>(estimate.shift));
            high = std::max(high, estimate.samples - static_cast<double>(estimate.shift));
        }
        result.unstable = high - low > SpreadLimit || drifted_;
    }
    result.estimates = estimates_;
    result.dropouts = dropouts_;
    if (eventOpen_ && mode_ == Mode::Fitting && result.dropouts.size() < MaxListed)
        result.dropouts.push_back({DropoutKind::Unresolved, eventFrame_,
                                   static_cast<double>(eventFrame_) / plan_.sampleRate, 0,
                                   static_cast<double>(lastFrame_ - eventFrame_) / plan_.sampleRate});
    result.dropped = dropped_;
    result.added = added_;
    result.glitches = glitches_;
}
