#include "stream/Summariser.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double NanosPerSecond = 1e9;

double PeriodNanos(const StreamSettings& settings)
{
    return std::max(settings.bufferSize, 1) * NanosPerSecond / std::max(settings.sampleRate, 1.0);
}

// Whether the machine held the run's own thread back between two callbacks:
// a stall it saw overlaps them, or its list was full before their end.
bool StalledBetween(const RunFacts& facts, int64_t from, int64_t to)
{
    if (facts.stallsFull && !facts.stalls.empty() && facts.stalls.back().fromNanos <= to)
        return true;
    return std::any_of(facts.stalls.begin(), facts.stalls.end(),
                       [&](const Stall& stall) { return stall.fromNanos <= to && stall.toNanos >= from; });
}

}  // namespace

Summariser::Summariser(const StreamSettings& settings)
    : settings_(settings),
      period_(PeriodNanos(settings)),
      cadence_(period_),
      gaps_(period_),
      slots_(period_, 4),
      bursts_(period_),
      position_(settings.bufferSize, settings.sampleRate, settings.seconds),
      series_(period_, settings.seconds)
{
}

void Summariser::add(const StreamEvent& event)
{
    if (finished_)
        return;
    if (event.droppedBefore != droppedSeen_) {
        // The ring dropped something before this event: nothing is judged
        // across the hole.
        droppedSeen_ = std::max(droppedSeen_, event.droppedBefore);
        broken_ = true;
    }
    switch (event.kind) {
    case CallbackKind::BufferSwitch:
    case CallbackKind::BufferSwitchTimeInfo: bufferSwitch(event); break;
    case CallbackKind::AsioMessage: message(event); break;
    case CallbackKind::SampleRateDidChange:
        if (event.phase == HostPhase::Running) {
            ++rateChanges_;
            lastRateChange_ = event.rate;
            lastRateChangeNanos_ = event.hostNanos;
        }
        break;
    }
}

void Summariser::message(const StreamEvent& event)
{
    if (event.selector == MessageSupportsTimeInfo && event.answer == 1)
        timeInfoAsked_ = true;
    if (event.selector == MessageResetRequest && resetRequests_++ == 0)
        firstResetNanos_ = event.hostNanos;
}

// The index rule: each buffer switch's index is 0 or 1 and differs from the
// one before, unless buffers were skipped between them (the hardware's half
// may then repeat, or not: either is accepted). While running, the skips are
// the cadence's; elsewhere a gap over 1.5 periods counts as one.
void Summariser::bufferSwitch(const StreamEvent& event)
{
    const bool timeInfo = event.kind == CallbackKind::BufferSwitchTimeInfo;
    ++(timeInfo ? timeInfo_ : plain_);
    if (timeInfo && (event.time.flags & (TimeInfoSystemTimeValid | TimeInfoSamplePositionValid)) !=
                        (TimeInfoSystemTimeValid | TimeInfoSamplePositionValid))
        ++flagsMissing_;

    switch (event.phase) {
    case HostPhase::BeforeStart: ++beforeStartCalled_; break;
    case HostPhase::Starting:
        if (insideStart_++ == 0)
            insideStartThread_ = event.threadId;
        else if (event.threadId != insideStartThread_)
            insideStartThreadsDiffer_ = true;
        break;
    case HostPhase::Running:
        if (count_++ == 0)
            firstRunningNanos_ = event.hostNanos;
        position_.callback(event.hostNanos);
        break;
    case HostPhase::Stopping: ++whileStopping_; break;
    case HostPhase::Stopped: ++afterStop_; break;
    }

    if (std::find(threads_.begin(), threads_.begin() + threadCount_, event.threadId) == threads_.begin() + threadCount_) {
        if (threadCount_ < KeptThreads)
            threads_[threadCount_++] = event.threadId;
        else
            threadsSaturated_ = true;
    }

    const bool running = event.phase == HostPhase::Running;
    const bool chained = running && lastWasRunning_ && !broken_;
    if (broken_)
        indexKnown_ = false;
    const bool twoValues = event.index == 0 || event.index == 1;
    const bool soon = static_cast<double>(event.hostNanos - lastSwitchNanos_) <= 1.5 * period_;
    if (!twoValues || (!chained && indexKnown_ && soon && event.index == lastIndex_))
        ++indexErrors_;
    indexKnown_ = twoValues;
    lastIndex_ = event.index;
    lastSwitchNanos_ = event.hostNanos;

    if (running) {
        Beat beat;
        beat.hostNanos = event.hostNanos;
        beat.index = event.index;
        beat.timeInfo = timeInfo;
        beat.chained = chained;
        beat.time = event.time;
        cadence_.add(beat);
        drain();
    }
    lastWasRunning_ = running;
    broken_ = false;
}

void Summariser::drain()
{
    ResolvedBeat beat;
    while (cadence_.next(beat))
        resolved(beat);
}

void Summariser::resolved(const ResolvedBeat& beat)
{
    // Skips the cadence did not take, too close to the jitter to tell from
    // the times alone, but that the driver's position proves: they number
    // the buffers for the clock fit and count as missing, and the index may
    // repeat across them, as across any skip.
    const int64_t advanced = position_.beat(beat);
    if (advanced > 0)
        cadenceSkips_ += beat.slots - 1;
    const int64_t unseen = UnseenSkips();
    // An undecided beat may be numbered a buffer off: the fit would take it
    // for an early one, so it is left out.
    if (!beat.undecided)
        slots_.add(beat.slot + unseen, beat.beat.hostNanos);
    const bool twoValues = beat.beat.index == 0 || beat.beat.index == 1;
    if (beat.beat.chained && !beat.undecided && beat.slots == 1 && advanced <= 1 && twoValues &&
        beat.beat.index == lastResolvedIndex_)
        ++indexErrors_;
    lastResolvedIndex_ = beat.beat.index;
    if (beat.beat.chained) {
        gaps_.add(beat.gapNanos);
        for (size_t level = 0; level < LateLevels && !beat.undecided &&
                               static_cast<double>(beat.excessNanos) > (1.5 + 0.5 * static_cast<double>(level)) * period_;
             ++level) {
            LateLevel& late = late_[level];
            if (late.count < KeptLate)
                late.first[late.count] = beat.beat.hostNanos;
            ++late.count;
        }
    }
    bursts_.add(beat);
    series_.beat(beat);
}

void Summariser::add(const PositionPoll& poll)
{
    if (finished_)
        return;
    if (poll.afterStop)
        pollAfterStop_ = poll.result;
    else if (poll.result != 0)
        ++pollErrors_;
    else
        position_.poll(poll);
}

void Summariser::latenciesChanged(std::optional<Latencies> latencies)
{
    if (changeCount_ < KeptChanges)
        changes_[changeCount_] = latencies;
    ++changeCount_;
}

// Frames per second by the host's clock, once the fit covers a tenth of a second.
std::optional<double> Summariser::measuredRate() const
{
    const std::optional<double> nanosPerBuffer = slots_.slope();
    const double buffersPerTenth = settings_.sampleRate / std::max(settings_.bufferSize, 1) / 10;
    if (!nanosPerBuffer || *nanosPerBuffer <= 0 || static_cast<double>(slots_.spanX()) < buffersPerTenth)
        return std::nullopt;
    return settings_.bufferSize * NanosPerSecond / *nanosPerBuffer;
}

size_t Summariser::footprintBytes() const
{
    return sizeof(*this) + cadence_.footprintBytes() + gaps_.footprintBytes() + slots_.footprintBytes() +
           position_.footprintBytes() + bursts_.footprintBytes() - sizeof(cadence_) - sizeof(gaps_) - sizeof(slots_) -
           sizeof(position_) - sizeof(bursts_) +
           (settings_.inputs.capacity() + settings_.outputs.capacity()) * sizeof(int32_t);
}

StreamSummary Summariser::finish(const RunFacts& facts)
{
    cadence_.finish();
    drain();
    bursts_.finish();
    finished_ = true;

    StreamSummary summary;
    summary.settings = settings_;
    summary.settings.timeInfoAgreed = settings_.timeInfoAgreed || timeInfoAsked_;
    summary.timeInfoAgreed = summary.settings.timeInfoAgreed;
    const int64_t origin = facts.marks.startCalled.value_or(facts.marks.startReturned.value_or(0));
    const auto since = [origin](int64_t nanos) { return static_cast<double>(nanos - origin) / NanosPerSecond; };

    summary.count = count_;
    summary.plain = plain_;
    summary.timeInfo = timeInfo_;
    summary.variant = plain_ && timeInfo_ ? "mixed" : timeInfo_ ? "time-info" : plain_ ? "plain" : "none";
    summary.beforeStartCalled = beforeStartCalled_;
    summary.insideStart = insideStart_;
    summary.insideStartOnOtherThread = insideStart_ > 0 && (insideStartThreadsDiffer_ || insideStartThread_ != facts.startThread);
    summary.whileStopping = whileStopping_;
    summary.afterStop = afterStop_;
    if (plain_ + timeInfo_ > 0)
        summary.indexErrors = indexErrors_;
    summary.threads = threadCount_;
    summary.threadsSaturated = threadsSaturated_;
    summary.skipped = cadence_.skipped();
    summary.dropped = std::max(droppedSeen_, facts.dropped);

    const double buffersPerSecond = settings_.sampleRate / std::max(settings_.bufferSize, 1);
    summary.measuredRate = measuredRate();
    if (facts.marks.startReturned && firstRunningNanos_)
        summary.firstAfterMs = static_cast<double>(*firstRunningNanos_ - *facts.marks.startReturned) / 1e6;
    if (facts.marks.startReturned && facts.marks.stopCalled) {
        const double seconds = since(*facts.marks.stopCalled) - since(*facts.marks.startReturned);
        summary.expected = std::max(0.0, seconds * buffersPerSecond);
        // Short of what the clock delivered, by the measured clock where
        // there is one, from the first callback on: a driver whose clock
        // locks after start has lost nothing before its first buffer. Whole
        // buffers, since the stop call falls anywhere in one. The ring's
        // drops are counted as if they came.
        const double buffersPerNano = summary.measuredRate.value_or(settings_.sampleRate) / std::max(settings_.bufferSize, 1) / NanosPerSecond;
        const double delivered =
            firstRunningNanos_ ? 1 + std::floor(static_cast<double>(*facts.marks.stopCalled - *firstRunningNanos_) * buffersPerNano)
                               : std::floor(seconds * NanosPerSecond * buffersPerNano);
        const auto shortfall = static_cast<int64_t>(delivered) - static_cast<int64_t>(count_) -
                               static_cast<int64_t>(summary.dropped);
        summary.missing = std::max<int64_t>({0, shortfall, static_cast<int64_t>(summary.skipped) + UnseenSkips()});
    } else if (count_ > 0) {
        summary.missing = static_cast<int64_t>(summary.skipped) + UnseenSkips();
    }

    summary.nominalUs = period_ / 1000;
    summary.burstSize = bursts_.size();
    if (const std::optional<double> interval = bursts_.intervalNanos())
        summary.burstIntervalUs = *interval / 1000;
    if (gaps_.count() > 0) {
        summary.medianUs = gaps_.quantileNanos(0.5) / 1000;
        summary.p99Us = gaps_.quantileNanos(0.99) / 1000;
        summary.maxUs = static_cast<double>(gaps_.maxNanos()) / 1000;
        // Late: behind the plan the cadence sets. One at a time, a gap over
        // 1.5 periods; in bursts, over the bursts' interval (in half
        // periods) and half a period, so that the gap after a burst is none.
        size_t level = 0;
        if (summary.burstSize.value_or(1) > 1 && summary.burstIntervalUs) {
            const double halves = std::round(*summary.burstIntervalUs * 1000 / period_ * 2);
            level = static_cast<size_t>(std::clamp(halves - 2, 0.0, static_cast<double>(LateLevels - 1)));
        }
        summary.latePeriods = 1.5 + 0.5 * static_cast<double>(level);
        summary.lateCount = late_[level].count;
        summary.hostLateShare = facts.hostLateShare;
        for (size_t i = 0; i < std::min<uint64_t>(late_[level].count, KeptLate); ++i)
            summary.late.push_back(since(late_[level].first[i]));
    }

    if (summary.measuredRate) {
        summary.ppm = (*summary.measuredRate / settings_.sampleRate - 1) * 1e6;
        // The rate is inverse to the slope: the same share either way.
        if (const std::optional<double> spread = slots_.uncertainty())
            summary.ppmUncertainty = *spread / *slots_.slope() * 1e6;
    }
    summary.driverRate = position_.driverRate();
    if (summary.driverRate)
        summary.driverPpm = (*summary.driverRate / settings_.sampleRate - 1) * 1e6;

    const PositionCounts counts = position_.counts(summary.burstSize.value_or(1));
    summary.positionSteps = counts.steps;
    summary.positionValues = counts.values;
    if (counts.steps > 0) {
        summary.advancing = counts.advancing;
        summary.stuck = counts.stuck;
        summary.jumps = counts.jumps;
        summary.backwards = counts.backwards;
    }
    if (counts.values > 0)
        summary.halvesSwapped = counts.halvesSwapped;
    summary.provenSkips = counts.skips;
    summary.provenSkipped = counts.skippedBuffers;
    summary.stallsMeasured = facts.hostLateShare.has_value();
    for (size_t i = 0; i < position_.keptSkips(); ++i) {
        const ProvenSkip& skip = position_.skips()[i];
        summary.provenSkipList.push_back({since(skip.toNanos), skip.buffers, StalledBetween(facts, skip.fromNanos, skip.toNanos)});
    }
    summary.flagsMissing = flagsMissing_;
    summary.pollErrors = pollErrors_;
    summary.pollAfterStop = pollAfterStop_;

    summary.beforeBuffers = facts.beforeBuffers;
    summary.afterBuffers = facts.afterBuffers;
    summary.afterOutputReady = facts.afterOutputReady;
    summary.changes.assign(changes_.begin(), changes_.begin() + std::min<uint64_t>(changeCount_, KeptChanges));
    summary.changeCount = changeCount_;

    // The ones a full ring dropped were kept apart: none is lost.
    summary.resetRequests = resetRequests_ + facts.lost.resets;
    if (resetRequests_ > 0 || facts.lost.resets > 0) {
        const int64_t first = resetRequests_ == 0   ? facts.lost.firstResetNanos
                              : facts.lost.resets == 0 ? firstResetNanos_
                                                       : std::min(firstResetNanos_, facts.lost.firstResetNanos);
        summary.firstResetSeconds = since(first);
    }
    summary.rateChanges = rateChanges_ + facts.lost.rateChanges;
    summary.lastRateChange = facts.lost.rateChanges > 0 && (rateChanges_ == 0 || facts.lost.lastRateNanos > lastRateChangeNanos_)
                                 ? facts.lost.lastRate
                                 : lastRateChange_;

    summary.stopHung = facts.stopHung;
    summary.rateNotRestored = facts.rateNotRestored;
    summary.originalRate = facts.originalRate;
    summary.refusedWhileRunning = facts.refusedWhileRunning;
    summary.series = series_.finish(origin, facts.stallSeries, gaps_);
    return summary;
}
