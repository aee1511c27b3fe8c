/*
 * Appends each driver call under the spin lock as it begins, then overwrites that same slot with
 * the answer and elapsed time as it ends, so the position begin returns must be passed to end. The
 * open-call count and the last-activity tick are atomics, read without the lock.
 */
#include "recording/Recorder.h"

size_t Recorder::begin(const CallRecord& call)
{
    size_t position;
    {
        const Guard guard(busy_);
        position = calls_.size();
        calls_.push_back(call);
        calls_.back().answered = false;
        starts_.push_back(Clock::now());
        lastActivity_ = starts_.back().time_since_epoch().count();
        ++open_;
    }
    // The sink is told outside the lock, so a slow sink cannot stall a thread reading calls().
    if (sink_)
        sink_->began(call);
    return position;
}

void Recorder::end(size_t position, const CallRecord& call)
{
    const Clock::time_point now = Clock::now();
    CallRecord ended = call;
    {
        const Guard guard(busy_);
        ended.answered = true;
        ended.micros =
            std::chrono::duration_cast<std::chrono::microseconds>(now - starts_.at(position)).count();
        calls_.at(position) = ended;
        lastActivity_ = now.time_since_epoch().count();
        --open_;
    }
    if (sink_)
        sink_->ended(ended);
}

std::vector<CallRecord> Recorder::calls() const
{
    const Guard guard(busy_);
    return calls_;
}

void Recorder::clear()
{
    const Guard guard(busy_);
    calls_.clear();
    starts_.clear();
    open_ = 0;
}

Recorder::Clock::time_point Recorder::lastActivity() const
{
    return Clock::time_point(Clock::duration(lastActivity_.load()));
}
