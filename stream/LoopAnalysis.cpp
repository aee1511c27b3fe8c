#include "stream/LoopAnalysis.h"

namespace {

// The worker's nap when the ring is empty: the ring holds two seconds, and
// each wake costs (under Wine a trip to its server, which the driver's
// thread waits on too).
constexpr double Nap = 0.01;
// The run's while it waits for an answer.
constexpr double WaitNap = 0.002;
// How often a wait says it is waiting.
constexpr double WaitingEvery = 0.5;

}  // namespace

LoopAnalysis::LoopAnalysis(const LoopPlan& plan, SampleRing& samples, StreamHost& host)
    : analyzer_(plan), samples_(samples), host_(host), buffer_(samples.frames())
{
}

LoopAnalysis::~LoopAnalysis()
{
    ending_.store(true);
    worker_.reset();
}

void LoopAnalysis::start()
{
    if (!worker_)
        worker_ = host_.worker([this] { work(); });
}

void LoopAnalysis::work()
{
    int64_t first = 0;
    while (!ending_.load()) {
        // Read before the ring: once it says the last push is done, an
        // empty ring is the end.
        const bool last = finishing_.load();
        const bool fed = samples_.pop(first, buffer_.data());
        if (fed)
            analyzer_.feed(first, buffer_.data(), buffer_.size());
        if (const uint32_t asked = asked_.load(); asked != answered_.load(std::memory_order_relaxed)) {
            answer_ = analyzer_.result();
            answered_.store(asked);
        }
        if (!fed && last)
            break;
        if (!fed)
            host_.sleep(Nap);
    }
    ended_.store(true);
}

void LoopAnalysis::wait(const std::function<bool()>& done, const std::function<void()>& waiting)
{
    for (double since = 0; !done(); since += WaitNap) {
        if (since >= WaitingEvery) {
            since = 0;
            waiting();
        }
        host_.sleep(WaitNap);
    }
}

LoopResult LoopAnalysis::result(const std::function<void()>& waiting)
{
    if (!worker_ || ended_.load())
        return analyzer_.result();
    const uint32_t ticket = asked_.fetch_add(1) + 1;
    wait([&] { return answered_.load() == ticket || ended_.load(); }, waiting);
    if (answered_.load() == ticket)
        return answer_;
    return analyzer_.result();
}

void LoopAnalysis::finish(const std::function<void()>& waiting)
{
    if (!worker_) {
        // Never started: the ring analysed here.
        int64_t first = 0;
        while (samples_.pop(first, buffer_.data()))
            analyzer_.feed(first, buffer_.data(), buffer_.size());
        return;
    }
    finishing_.store(true);
    wait([&] { return ended_.load(); }, waiting);
    worker_.reset();
}
