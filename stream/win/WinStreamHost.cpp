#include "stream/win/WinStreamHost.h"

#include <windows.h>

#include <atomic>

#include "handles/win/Handle.h"


namespace {

int64_t FrequencyOnce()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

// Read once before the first callback (clock() asks), so a callback only reads the counter.
int64_t frequency = 0;

int64_t NowNanos()
{
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    // Whole seconds and the rest apart: no overflow for centuries of uptime.
    const int64_t seconds = count.QuadPart / frequency;
    const int64_t rest = count.QuadPart % frequency;
    return seconds * 1000000000 + rest * 1000000000 / frequency;
}

uint32_t ThreadId()
{
    return GetCurrentThreadId();
}

// The system's timer at 1 ms while a stream runs, for the run's own waits.
class TimerResolution {
public:
    TimerResolution() { timeBeginPeriod(1); }
    ~TimerResolution() { timeEndPeriod(1); }
};

void FineTimer()
{
    static TimerResolution resolution;
}

// Sleeps to each due time of a period, as an audio thread does, and counts
// the wakes that came late. Sleep alone, no spinning: a probe must not take
// a core from the driver it watches.
class WinWakeProbe : public WakeProbe {
public:
    WinWakeProbe(int64_t periodNanos, int64_t lateNanos) : period_(periodNanos), late_(lateNanos)
    {
        thread_.reset(CreateThread(nullptr, 0, &WinWakeProbe::Run, this, 0, nullptr));
        if (thread_)
            SetThreadPriority(thread_.get(), THREAD_PRIORITY_TIME_CRITICAL);
    }
    ~WinWakeProbe() override { stop(); }

    bool started() const { return thread_ != nullptr; }

    WakeCounts stop() override
    {
        stopping_.store(true);
        if (thread_) {
            WaitForSingleObject(thread_.get(), INFINITE);
            thread_.reset();
        }
        return {wakes_, lates_};
    }

private:
    static DWORD WINAPI Run(void* self)
    {
        auto& probe = *static_cast<WinWakeProbe*>(self);
        const int64_t begin = NowNanos();
        for (int64_t n = 1; !probe.stopping_.load(); ++n) {
            const int64_t due = begin + n * probe.period_;
            const int64_t ahead = due - NowNanos();
            // Rounded up: a wake within the timer's millisecond is on time.
            if (ahead > 0)
                Sleep(static_cast<DWORD>((ahead + 999999) / 1000000));
            ++probe.wakes_;
            if (NowNanos() - due > probe.late_)
                ++probe.lates_;
        }
        return 0;
    }

    int64_t period_;
    int64_t late_;
    std::atomic<bool> stopping_{false};
    uint64_t wakes_ = 0;
    uint64_t lates_ = 0;
    UniqueHandle thread_;
};

}  // namespace

StreamClock WinStreamHost::clock()
{
    if (!frequency)
        frequency = FrequencyOnce();
    return {&NowNanos, &ThreadId};
}

void WinStreamHost::sleep(double seconds)
{
    FineTimer();
    Sleep(static_cast<DWORD>(seconds * 1000 + 0.5));
}

std::unique_ptr<WakeProbe> WinStreamHost::startProbe(int64_t periodNanos, int64_t lateNanos)
{
    FineTimer();
    if (!frequency)
        frequency = FrequencyOnce();
    auto probe = std::make_unique<WinWakeProbe>(periodNanos, lateNanos);
    if (!probe->started())
        return nullptr;
    return probe;
}
