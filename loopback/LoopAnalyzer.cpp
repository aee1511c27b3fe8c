/*
 * Analyses the loop's input by frame position. Frames before pulseStart add to the noise floor,
 * and frames up to searchEnd fill the pulse window. Once the window is full, the pulse is searched
 * for once. A pulse above the threshold hands later frames, and the multi-tone already in the
 * window, to a LoopTracker. Otherwise later frames are only checked, in 2048-frame blocks, for
 * anything coming back. result reads whatever stage has been reached.
 */
#include "loopback/LoopAnalyzer.h"

#include <algorithm>
#include <cmath>

#include "loopback/LoopSignal.h"
#include "loopback/LoopTracker.h"

namespace {

constexpr double PulseThreshold = 0.2;
// Something came back when a block of the input is this far above the noise
// floor (12 dB) and above -100 dBFS.
constexpr double ReturnedRatio = 4;
constexpr double ReturnedFloor = 1e-5;
constexpr int64_t ReturnedBlock = 2048;

double Dbfs(double rms)
{
    return rms > 1e-10 ? 20 * std::log10(rms) : -200;
}

} // namespace

LoopAnalyzer::LoopAnalyzer(const LoopPlan& plan)
    : plan_(plan), window_(static_cast<size_t>(plan.searchEnd() - plan.pulseStart), 0.0f)
{
}

LoopAnalyzer::~LoopAnalyzer() = default;

void LoopAnalyzer::feed(int64_t firstFrame, const float* in, size_t frames)
{
    int64_t frame = firstFrame;
    // Overlap with frames already taken is cut from the front: with next_ = 100, a block of 20
    // frames at 90 keeps its last 10, from frame 100.
    if (frame < next_) {
        const int64_t seen = std::min<int64_t>(next_ - frame, static_cast<int64_t>(frames));
        in += seen;
        frames -= static_cast<size_t>(seen);
        frame += seen;
    }
    if (frames == 0)
        return;
    // A gap is counted as not seen; with next_ = 100 and a block at 150, 50 frames are added.
    if (frame > next_)
        notSeen_ += frame - std::max<int64_t>(next_, 0);
    // A driver may hand over anything: NaN and infinities become silence,
    // and nothing louder than 16 times full scale reaches the sums.
    clean_.resize(frames);
    for (size_t i = 0; i < frames; ++i)
        clean_[i] = std::isfinite(in[i]) ? std::clamp(in[i], -16.0f, 16.0f) : 0.0f;
    take(frame, clean_.data(), frames);
    next_ = frame + static_cast<int64_t>(frames);
    analysed_ += static_cast<int64_t>(frames);
}

void LoopAnalyzer::take(int64_t frame, const float* in, size_t count)
{
    const int64_t end = frame + static_cast<int64_t>(count);
    // Frames before 0 are skipped; only frames before pulseStart count toward the floor.
    for (int64_t f = std::max<int64_t>(frame, 0); f < std::min(end, plan_.pulseStart); ++f) {
        floorEnergy_ += double{in[f - frame]} * in[f - frame];
        ++floorFrames_;
    }
    if (!searched_) {
        for (int64_t f = std::max(frame, plan_.pulseStart); f < std::min(end, plan_.searchEnd()); ++f)
            window_[static_cast<size_t>(f - plan_.pulseStart)] = in[f - frame];
        if (end < plan_.searchEnd())
            return;
        search();
    }
    const int64_t from = std::max(frame, plan_.searchEnd());
    if (from >= end)
        return;
    if (tracker_) {
        tracker_->push(from, in + (from - frame), static_cast<size_t>(end - from));
        return;
    }
    if (pulse_ && !returned_) {
        // The floor is taken from every frame before pulseStart. With none, only the -100 dBFS
        // floor applies.
        const double floor = floorFrames_ ? std::sqrt(floorEnergy_ / floorFrames_) : 0.0;
        const double limit = std::max(ReturnedRatio * floor, ReturnedFloor);
        for (int64_t f = from; f < end; ++f) {
            blockEnergy_ += double{in[f - frame]} * in[f - frame];
            if (++blockFrames_ == ReturnedBlock) {
                // Once set, returned_ stays set; a partial block left at the end of a run is never
                // judged.
                returned_ = returned_ || std::sqrt(blockEnergy_ / ReturnedBlock) > limit;
                blockEnergy_ = 0;
                blockFrames_ = 0;
            }
        }
    }
}

void LoopAnalyzer::search()
{
    searched_ = true;
    pulse_ = FindPulse(window_, plan_.maxDelay);
    // The magnitude is compared, so an inverted loop's negative peak counts too.
    if (std::abs(pulse_->peak) >= PulseThreshold) {
        tracker_ = std::make_unique<LoopTracker>(plan_, pulse_->delay);
        // The multi-tone may have been coming back for a while: the window
        // still holds it.
        const int64_t from = tracker_->firstFrame();
        if (from < plan_.searchEnd())
            tracker_->push(from, window_.data() + (from - plan_.pulseStart),
                           static_cast<size_t>(plan_.searchEnd() - from));
    }
    // The tracker now gets later frames directly, so the window's memory is given back.
    window_.clear();
    window_.shrink_to_fit();
}

LoopResult LoopAnalyzer::result() const
{
    LoopResult result;
    result.framesAnalysed = analysed_;
    result.framesNotSeen = notSeen_;
    // The floor is reported only once input has reached pulseStart.
    if (floorFrames_ > 0 && next_ >= plan_.pulseStart)
        result.noiseFloorDbfs = Dbfs(std::sqrt(floorEnergy_ / floorFrames_));
    if (!searched_) {
        result.stage = next_ < plan_.pulseStart ? LoopStage::NoiseFloor : LoopStage::PulseSearch;
        return result;
    }
    result.pulseDelay = pulse_->delay;
    result.pulsePeak = std::abs(pulse_->peak);
    if (!tracker_) {
        result.stage = LoopStage::Ended;
        result.delayBeyondSearch = returned_;
        result.noLoop = !returned_;
        return result;
    }
    tracker_->fill(result);
    if (result.roundTripSamples && result.fitResidual) {
        // The estimators agree when they are at most 1.5 samples apart, e.g. a pulse at 480 and a
        // multi-tone at 481.2.
        const bool sameDelay = std::abs(*result.roundTripSamples - static_cast<double>(pulse_->delay)) <= 1.5;
        const bool samePolarity = (pulse_->peak < 0) == result.polarityInverted;
        // The pulse's match, scaled down by the fit residual and clamped at 0: a match of 0.9 with
        // a residual of 0.2 gives 0.72.
        result.confidence = sameDelay && samePolarity ? pulse_->match * std::max(0.0, 1 - *result.fitResidual) : 0.0;
        if (*result.confidence <= 0)
            result.disagreement = !sameDelay       ? LoopDisagreement::Delay
                                  : !samePolarity ? LoopDisagreement::Polarity
                                                  : LoopDisagreement::Weak;
    }
    return result;
}
