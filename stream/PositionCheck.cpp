#include "stream/PositionCheck.h"

#include <cmath>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int64_t NanosPerSecond = 1000000000;

// A system-time step that a driver could have written: forward, and not
// more than a second beyond the host's own gap.
bool Plausible(uint64_t now, uint64_t before, int64_t hostGap)
{
    const auto step = static_cast<int64_t>(now - before);
    return step >= 0 && step <= hostGap + NanosPerSecond;
}

// The most polls a run makes.
constexpr double MostPolls = 1000;

}  // namespace

int64_t StuckPollNanos(int32_t bufferSize, double sampleRate)
{
    return std::max<int64_t>(
        static_cast<int64_t>(4.0 * std::max(bufferSize, 1) * NanosPerSecond / std::max(sampleRate, 1.0)), 20000000);
}

int64_t PollGapNanos(int32_t bufferSize, double sampleRate, double seconds)
{
    return std::max(StuckPollNanos(bufferSize, sampleRate),
                    static_cast<int64_t>(std::max(seconds, 0.0) * NanosPerSecond / MostPolls));
}

PositionCheck::PositionCheck(int32_t bufferSize, double sampleRate, double /*seconds*/)
    : bufferSize_(std::max(bufferSize, 1)),
      sampleRate_(sampleRate),
      stuckPollNanos_(StuckPollNanos(bufferSize_, sampleRate)),
      fromCallbacks_(NanosPerSecond / std::max(sampleRate, 1.0), 32 * static_cast<int64_t>(bufferSize_)),
      fromPolls_(NanosPerSecond / std::max(sampleRate, 1.0), 32 * static_cast<int64_t>(bufferSize_))
{
}

// A position step a driver could have made: forward, and not more than
// twice the frames of the host's gap and a second. Far below 2^32 frames.
bool PositionCheck::plausibleStep(int64_t frames, int64_t hostGap) const
{
    const double seconds = static_cast<double>(std::max<int64_t>(hostGap, 0)) / NanosPerSecond + 1;
    const double limit = std::min(2 * seconds * std::max(sampleRate_, 1.0) + bufferSize_, 2147483648.0);
    return frames >= 0 && static_cast<double>(frames) <= limit;
}

// Halves written the wrong way round show in the steps, wherever the
// position started: as written, each step is a whole multiple of 2^32 (the
// low word, advancing, sits in the high one), and read swapped it is the
// buffers of the gap; an honest position is the other way round. A system
// time the same: a step impossible as written and plausible read swapped.
PositionCheck::Reading PositionCheck::read(const Reading& previous, int64_t hostNanos, bool positionValid, HiLo position,
                                           bool timeValid, HiLo systemTime)
{
    Reading now;
    now.known = true;
    now.hostNanos = hostNanos;
    const int64_t hostGap = hostNanos - previous.hostNanos;
    bool judged = false;
    bool swapped = false;
    if (positionValid) {
        now.positionValid = true;
        now.positionAsWritten = position;
        now.position = Joined(position);
        if (previous.known && previous.positionValid) {
            const HiLo before = previous.positionAsWritten;
            now.step = static_cast<int64_t>(Joined(position) - Joined(before));
            const auto readSwapped = static_cast<int64_t>(JoinedSwapped(position) - JoinedSwapped(before));
            judged = true;
            if (!plausibleStep(now.step, hostGap) && plausibleStep(readSwapped, hostGap)) {
                now.position = JoinedSwapped(position);
                now.step = readSwapped;
                swapped = true;
            }
        }
    }
    if (timeValid) {
        now.timeValid = true;
        now.systemTimeAsWritten = systemTime;
        now.systemTime = Joined(systemTime);
        if (previous.known && previous.timeValid) {
            const HiLo before = previous.systemTimeAsWritten;
            now.timeJudged = true;
            judged = true;
            if (!Plausible(Joined(systemTime), Joined(before), hostGap) &&
                Plausible(JoinedSwapped(systemTime), JoinedSwapped(before), hostGap)) {
                now.systemTime = JoinedSwapped(systemTime);
                swapped = true;
            }
        }
    }
    counts_.values += judged ? 1 : 0;
    counts_.halvesSwapped += swapped ? 1 : 0;
    return now;
}

void PositionCheck::fit(EnvelopeFit& into, const Reading& reading)
{
    if (!positionOrigin_) {
        positionOrigin_ = reading.position;
        timeOrigin_ = reading.systemTime;
    }
    into.add(static_cast<int64_t>(reading.position - *positionOrigin_), static_cast<int64_t>(reading.systemTime - timeOrigin_));
}

// One buffer switch's step. Whole buffers within one of the count are
// accepted: the count's skipped buffers are inferred from the callbacks'
// times, and an inference may be one off where the position is right.
// A step one buffer off the count is the count's error when the time
// between the callbacks agrees with the position (a skip taken for a late
// callback, or the other way round); when it does not, the position jumped.
void PositionCheck::step(int64_t frames, int64_t buffers, int64_t gapNanos)
{
    ++counts_.steps;
    const double period = bufferSize_ * 1e9 / sampleRate_;
    const bool timeAgrees =
        gapNanos > 0 && std::fabs(static_cast<double>(gapNanos) - static_cast<double>(frames / bufferSize_) * period) <=
                            period / 2;
    if (frames == buffers * bufferSize_)
        ++counts_.advancing;
    else if (frames == 0)
        ++counts_.stuck;
    else if (frames < 0)
        ++counts_.backwards;
    else if (frames % bufferSize_ == 0 && std::llabs(frames / bufferSize_ - buffers) <= 1 && timeAgrees)
        ++counts_.advancing;
    else
        ++counts_.jumps;
}

// Two callbacks in a row whose positions are two or more whole buffers
// apart, at least that many periods less half a period apart in time: the
// buffers between got no callback. Whatever the cadence made of the gap: the
// position is the driver's own word. A step of two buffers a period after
// the one before is a jump, not a skip; late, bunched or jittery callbacks
// each advance one buffer and prove nothing.
void PositionCheck::skipProven(int64_t frames, int64_t fromNanos, int64_t toNanos)
{
    if (frames < 2 * static_cast<int64_t>(bufferSize_) || frames % bufferSize_ != 0)
        return;
    const int64_t buffers = frames / bufferSize_;
    const double period = bufferSize_ * 1e9 / sampleRate_;
    if (static_cast<double>(toNanos - fromNanos) < (static_cast<double>(buffers) - 0.5) * period)
        return;
    if (counts_.skips < KeptSkips)
        skips_[counts_.skips] = {fromNanos, toNanos, buffers - 1};
    ++counts_.skips;
    counts_.skippedBuffers += static_cast<uint64_t>(buffers - 1);
}

int64_t PositionCheck::beat(const ResolvedBeat& resolved)
{
    if (!resolved.beat.timeInfo) {
        lastBeat_ = Reading{};
        return 0;
    }
    const TimeInfoFields& time = resolved.beat.time;
    const Reading previous = resolved.beat.chained ? lastBeat_ : Reading{};
    const Reading now = read(previous, resolved.beat.hostNanos, (time.flags & TimeInfoSamplePositionValid) != 0,
                             time.samplePosition, (time.flags & TimeInfoSystemTimeValid) != 0, time.systemTime);
    int64_t buffers = 0;
    if (previous.known && previous.positionValid && now.positionValid && resolved.slots >= 1) {
        step(now.step, resolved.slots, resolved.gapNanos);
        skipProven(now.step, previous.hostNanos, now.hostNanos);
        if (now.step > 0 && now.step % bufferSize_ == 0 && plausibleStep(now.step, now.hostNanos - previous.hostNanos))
            buffers = now.step / bufferSize_;
    }
    if (now.timeJudged && now.positionValid)
        fit(fromCallbacks_, now);
    lastBeat_ = now;
    return buffers;
}

void PositionCheck::callback(int64_t hostNanos)
{
    stamps_[stampCount_++ % KeptStamps] = hostNanos;
}

// Polls come at the runner's pace, not the driver's: the position must not
// run back, and must move when polls are far enough apart; how far it moved
// is not judged. Still across such a gap is stuck only if the driver called
// back in between, after the earlier call returned, more often than one
// burst: a driver may count a burst's frames before it delivers them, and
// one late or bursting has no reason to move while it does not call back.
void PositionCheck::poll(const PositionPoll& poll)
{
    const Reading now = read(lastPoll_, poll.hostNanos, true, poll.position, true, poll.systemTime);
    if (lastPoll_.known) {
        const int64_t frames = now.step;
        if (frames < 0) {
            ++counts_.steps;
            ++counts_.backwards;
        } else if (frames > 0) {
            ++counts_.steps;
            ++counts_.advancing;
        } else if (poll.hostNanos - lastPoll_.hostNanos >= stuckPollNanos_) {
            const size_t held = static_cast<size_t>(std::min<uint64_t>(stampCount_, KeptStamps));
            const auto between = std::count_if(stamps_.begin(), stamps_.begin() + static_cast<std::ptrdiff_t>(held),
                                               [&](int64_t stamp) { return stamp > lastPollDone_ && stamp < poll.hostNanos; });
            ++stillPolls_[static_cast<size_t>(between)];
        }
    }
    if (now.timeJudged)
        fit(fromPolls_, now);
    lastPoll_ = now;
    lastPollDone_ = std::max(poll.doneNanos, poll.hostNanos);
}

PositionCounts PositionCheck::counts(uint64_t burstSize) const
{
    PositionCounts counts = counts_;
    for (size_t between = std::max<uint64_t>(burstSize, 1) + 1; between < stillPolls_.size(); ++between) {
        counts.steps += stillPolls_[between];
        counts.stuck += stillPolls_[between];
    }
    return counts;
}

// A driver's clock is known once it covers a tenth of a second.
std::optional<double> PositionCheck::rateOf(const EnvelopeFit& fit) const
{
    const std::optional<double> nanosPerFrame = fit.slope();
    if (!nanosPerFrame || *nanosPerFrame <= 0 || static_cast<double>(fit.spanX()) < sampleRate_ / 10)
        return std::nullopt;
    return NanosPerSecond / *nanosPerFrame;
}

std::optional<double> PositionCheck::driverRate() const
{
    if (const std::optional<double> rate = rateOf(fromCallbacks_))
        return rate;
    return rateOf(fromPolls_);
}
