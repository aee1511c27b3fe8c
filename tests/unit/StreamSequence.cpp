/*
 * Plays a simulated driver run into a StreamPlay. Player steps buffer numbers from the first due
 * time by the period. For each buffer the profile decides whether it is skipped, how late it is
 * stamped, which burst it belongs to, and which phase and thread it falls in, before a
 * buffer-switch event goes out. Position polls at a fixed gap are played ahead of any buffer due
 * after them. Messages go out on their own thread. A ring of the last 64 delivered callbacks lets
 * a poll answer the newest buffer stamped before it. PlayRun returns the facts with fixed start
 * and stop marks, and SettingsOf gives the matching settings.
 */
#include "tests/unit/StreamSequence.h"

#include "stream/PositionCheck.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Nanoseconds per millisecond; every time here is in nanoseconds.
constexpr int64_t Millis = 1000000;
constexpr int64_t StartCalled = 5000 * Millis;
// The driver's system time runs on another clock (timeGetTime's, a day
// since boot) with a resolution of a millisecond, as many drivers have.
constexpr int64_t SystemTimeOffset = int64_t{86400} * 1000 * Millis;

// Writes the high 32 bits into hi and the low into lo; swapped exchanges them. For example,
// 0x1'00000002 gives {1, 2}, or {2, 1} when swapped.
HiLo Split(uint64_t value, bool swapped)
{
    HiLo written{static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value)};
    return swapped ? HiLo{written.lo, written.hi} : written;
}

class Player {
public:
    // With 256 frames at 48000 Hz the period is 5,333,333.3 ns. A clockError of +0.005 shortens it
    // to about 5,306,799 ns, because a fast clock ends its buffers sooner.
    Player(const StreamProfile& profile, const StreamPlay& play)
        : p_(profile), play_(play), random_(profile.seed),
          period_(profile.bufferSize * 1e9 / profile.sampleRate / (1 + profile.clockError))
    {
    }

    RunFacts run()
    {
        RunFacts facts;
        facts.startThread = StartThread;
        facts.marks.startCalled = StartCalled;
        facts.marks.startReturned = StartCalled + Millis;
        // With the defaults, start returns at 5.001 s and stop is called at 10.001 s.
        stopCalled_ = *facts.marks.startReturned + static_cast<int64_t>(p_.seconds * 1e9);
        stopReturned_ = stopCalled_ + 2 * Millis;
        facts.marks.stopCalled = stopCalled_;
        facts.marks.stopReturned = stopReturned_;
        facts.beforeBuffers = Latencies{p_.bufferSize, p_.bufferSize};
        facts.afterBuffers = p_.afterBuffers;
        facts.afterOutputReady = p_.afterBuffers;

        // The time-info support message is played 10 ms before start, and only when time info was
        // both used and agreed.
        if (p_.agreed && p_.timeInfo)
            message(StartCalled - 10 * Millis, HostPhase::BeforeStart, MessageSupportsTimeInfo, 0, 1);
        // Buffer 0 ends half a millisecond into start; callbacks inside start
        // are for the buffers before start returns.
        const int64_t first = StartCalled + Millis / 2;
        int64_t lastStamp = 0;
        // The run's own cadence unless the profile says otherwise.
        const int64_t pollGap = p_.pollEvery < 0 ? PollGapNanos(p_.bufferSize, p_.sampleRate, p_.seconds)
                                                 : static_cast<int64_t>(p_.pollEvery * 1e9);
        // The first poll comes one gap after start returned; a gap of 0 disables polling in the
        // loop.
        int64_t nextPoll = *facts.marks.startReturned + pollGap;
        // A negative resetAt counts as already sent, so no reset request is played.
        bool resetSent = p_.resetAt < 0;
        for (int64_t n = 0; p_.callbacks; ++n) {
            // Each due time is computed from n × period rather than summed step by step, so
            // rounding never accumulates.
            const int64_t due = first + static_cast<int64_t>(static_cast<double>(n) * period_);
            if (due >= stopCalled_)
                break;
            // Polls due by this buffer go first, keeping the played order by time.
            while (pollGap > 0 && nextPoll <= due) {
                poll(nextPoll, n, first);
                nextPoll += pollGap;
            }
            // The reset request goes out once, at the first buffer due at or after resetAt; it is
            // played even if that buffer is then skipped.
            if (!resetSent && due >= *facts.marks.startReturned + static_cast<int64_t>(p_.resetAt * 1e9)) {
                message(due, HostPhase::Running, MessageResetRequest, 0, 1);
                resetSent = true;
            }
            // With nothing inside start, buffer 0 (due 0.5 ms into a start that returns at 1 ms)
            // gets no callback.
            if (n == 0 && p_.insideStart == 0)
                continue;  // the driver starts calling after start returned
            // Example: skipEvery 25 skips n = 24, 49, 74, and so on.
            if (p_.skipEvery > 0 && n % p_.skipEvery == p_.skipEvery - 1)
                continue;
            // Buffers after those inside start get no callback while they fall before start
            // returned + firstAfterMs.
            if (n >= p_.insideStart && due < *facts.marks.startReturned + static_cast<int64_t>(p_.firstAfterMs * 1e6))
                continue;
            int64_t stamp = due + late(due);
            if (p_.burst > 1) {
                // Each when the burst's last buffer is due, a few us apart; a
                // share of bursts as a whole as late as their thread woke.
                const int64_t last = n - n % p_.burst + p_.burst - 1;
                if (last != burstLast_) {
                    burstLast_ = last;
                    burstLate_ = p_.burstLateShare > 0 && uniform(0, 1) < p_.burstLateShare
                                     ? static_cast<int64_t>(uniform(p_.lateMinMs, p_.lateMaxMs) * 1e6)
                                     : 0;
                }
                // A burst member is stamped at the last buffer's due time, plus 20 µs per place in
                // the burst, its own lateness and the burst's shared lateness.
                stamp = first + static_cast<int64_t>(static_cast<double>(last) * period_) + (n % p_.burst) * 20000 + late(due) +
                        burstLate_;
                if (stamp >= stopCalled_)
                    break;  // stop came before the burst
            }
            if (p_.tickMicros > 0) {
                const auto tick = static_cast<int64_t>(p_.tickMicros * 1000);
                // Rounds up to the next tick. With a 1000 µs tick, 5,300,400 ns becomes 6,000,000
                // ns.
                stamp = (stamp + tick - 1) / tick * tick;
            }
            // Stamps rise at least 5 µs apart, so buffers held up by a late one arrive right after
            // it.
            stamp = std::max(stamp, lastStamp + 5000);  // the ones held up come right after
            lastStamp = stamp;
            // The index wraps at 64, overwriting the oldest entry.
            delivered_[deliveredCount_++ % delivered_.size()] = {stamp, n};
            const bool inside = n < p_.insideStart;
            // Callbacks inside start are Starting; otherwise the phase follows the stamp against
            // the stop marks, so a late stamp can fall in Stopping.
            const HostPhase phase = inside ? HostPhase::Starting
                                    : stamp < stopCalled_ ? HostPhase::Running
                                    : stamp < stopReturned_ ? HostPhase::Stopping
                                                            : HostPhase::Stopped;
            bufferSwitch(stamp, inside ? StartThread : DriverThread, phase, n, due);
        }
        if (p_.callbacks) {
            // The first buffer not played. With the defaults, (10.001 s − 5.0005 s) / 5,333,333.3
            // ns is 937.6, so n = 938, whose due time of 10.0032 s is past stop.
            const int64_t n = static_cast<int64_t>((stopCalled_ - first) / period_) + 1;
            // After-stop callbacks come 1 ms apart and take their system time from stopReturned_.
            for (int i = 0; i < p_.afterStop; ++i)
                bufferSwitch(stopReturned_ + (i + 1) * Millis, DriverThread, HostPhase::Stopped, n + i, stopReturned_);
        }
        // Unless polling is off (pollEvery = 0), one poll 1 ms after stop returned is played with
        // the result -996, marked afterStop.
        if (p_.pollEvery != 0) {
            PositionPoll after;
            after.hostNanos = stopReturned_ + Millis;
            after.result = -996;
            after.afterStop = true;
            play_.poll(after);
        }
        return facts;
    }

private:
    // splitmix64: the same numbers everywhere, and cheap in a Debug build
    // that plays millions of callbacks.
    double uniform(double low, double high)
    {
        uint64_t z = (random_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        z ^= z >> 31;
        // The top 53 bits divided by 2^53 give a value in [0, 1), scaled to [low, high).
        return low + (high - low) * static_cast<double>(z >> 11) / 9007199254740992.0;
    }

    int64_t late(int64_t due)
    {
        double nanos = uniform(0, p_.noiseMicros * 1000);
        if (p_.jitterPeriods > 0)
            nanos += uniform(0, p_.jitterPeriods * period_);
        // lateFrom is counted from when start was called, not from when it returned.
        const double seconds = static_cast<double>(due - StartCalled) / 1e9;
        if (p_.lateShare > 0 && seconds >= p_.lateFrom && uniform(0, 1) < p_.lateShare)
            nanos += uniform(p_.lateMinMs, p_.lateMaxMs) * 1e6;
        return static_cast<int64_t>(nanos);
    }

    uint64_t position(int64_t n) const
    {
        // Buffer n starts at positionStart + n × bufferSize; for example, n = 3 at 256 frames
        // gives 768.
        return p_.position == StreamProfile::Position::StuckAtZero ? 0
                                                                   : p_.positionStart + static_cast<uint64_t>(n * p_.bufferSize);
    }

    uint64_t systemTime(int64_t nanos) const
    {
        // Shifted onto the other clock and cut to whole milliseconds. For example, 5.0005 s
        // becomes 86,405,000 ms, expressed in nanoseconds.
        return static_cast<uint64_t>((nanos + SystemTimeOffset) / Millis * Millis);
    }

    void bufferSwitch(int64_t stamp, uint32_t thread, HostPhase phase, int64_t n, int64_t due)
    {
        StreamEvent event;
        event.hostNanos = stamp;
        event.threadId = thread;
        event.phase = phase;
        // The index alternates with the buffer number, so skipped buffers break the 0/1
        // alternation seen in the events.
        event.index = static_cast<int32_t>(n % 2);
        event.directProcess = 1;
        // Kind and time info are set only for time-info runs.
        if (p_.timeInfo) {
            const bool swapped = p_.position == StreamProfile::Position::HalvesSwapped;
            event.kind = CallbackKind::BufferSwitchTimeInfo;
            event.time.speed = 1;
            event.time.samplePosition = Split(position(n), swapped);
            // The system time follows the due time, not the stamp, so lateness does not move it.
            event.time.systemTime = Split(systemTime(due), swapped);
            event.time.sampleRate = p_.sampleRate;
            // Without valid flags only the sample-rate flag is set.
            event.time.flags = p_.flagsValid ? TimeInfoSystemTimeValid | TimeInfoSamplePositionValid | TimeInfoSampleRateValid
                                             : TimeInfoSampleRateValid;
        }
        play_.event(event);
    }

    // getSamplePosition answers the last buffer's end, or the last one
    // delivered before the call.
    void poll(int64_t at, int64_t next, int64_t first)
    {
        const bool swapped = p_.position == StreamProfile::Position::HalvesSwapped;
        // By default the poll answers the buffer before `next`, the last one due, and never goes
        // below 0.
        int64_t n = std::max<int64_t>(0, next - 1);
        if (p_.pollDelivered) {
            n = 0;
            // Searches newest to oldest for a stamp before the poll; if none is found among the
            // kept entries, it answers buffer 0.
            for (uint64_t i = 0; i < std::min<uint64_t>(deliveredCount_, delivered_.size()); ++i) {
                const Delivered& d = delivered_[(deliveredCount_ - 1 - i) % delivered_.size()];
                if (d.stamp < at) {
                    n = d.n;
                    break;
                }
            }
        }
        PositionPoll poll;
        poll.hostNanos = at;
        // Each poll is taken to last 20 µs.
        poll.doneNanos = at + 20000;
        poll.position = Split(position(n), swapped);
        poll.systemTime = Split(systemTime(first + static_cast<int64_t>(static_cast<double>(n) * period_)), swapped);
        play_.poll(poll);
    }

    void message(int64_t at, HostPhase phase, int32_t selector, int32_t value, int32_t answer)
    {
        StreamEvent event;
        event.hostNanos = at;
        event.threadId = MessageThread;
        event.kind = CallbackKind::AsioMessage;
        event.phase = phase;
        event.selector = selector;
        event.value = value;
        event.answer = answer;
        play_.event(event);
    }

    // Held by reference, so a Player must not outlive the profile and play; PlayRun uses it as a
    // temporary.
    const StreamProfile& p_;
    const StreamPlay& play_;
    uint64_t random_;
    double period_;
    int64_t stopCalled_ = 0;
    int64_t stopReturned_ = 0;
    // The latest callbacks played: a poll may come after some stamped later.
    struct Delivered {
        int64_t stamp = 0;
        int64_t n = 0;
    };
    std::array<Delivered, 64> delivered_{};
    uint64_t deliveredCount_ = 0;
    // Starts at -1 so that the first burst always draws its own lateness.
    int64_t burstLast_ = -1;
    int64_t burstLate_ = 0;
};

}  // namespace

RunFacts PlayRun(const StreamProfile& profile, const StreamPlay& play)
{
    return Player(profile, play).run();
}

// Two inputs and two outputs, with outputReady on. timeInfoAgreed uses the same condition that
// sends the time-info message.
StreamSettings SettingsOf(const StreamProfile& profile)
{
    StreamSettings settings;
    settings.bufferSize = profile.bufferSize;
    settings.sampleRate = profile.sampleRate;
    settings.seconds = profile.seconds;
    settings.inputs = {0, 1};
    settings.outputs = {0, 1};
    settings.outputReady = true;
    settings.timeInfoAgreed = profile.agreed && profile.timeInfo;
    return settings;
}
