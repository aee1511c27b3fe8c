#include "stream/win/WinStreamHost.h"

#include <windows.h>

#include <utility>

namespace {

// Not in every SDK's headers yet (Windows 10 1803 and later).
constexpr DWORD HighResolutionTimer = 0x2;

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

class WinBeside : public StreamHost::Beside {
public:
    explicit WinBeside(std::function<void()> body) : body_(std::move(body))
    {
        thread_.reset(CreateThread(nullptr, 0, &WinBeside::Run, this, 0, nullptr));
    }
    ~WinBeside() override
    {
        if (thread_)
            WaitForSingleObject(thread_.get(), INFINITE);
    }
    bool started() const { return static_cast<bool>(thread_); }

private:
    static DWORD WINAPI Run(void* self)
    {
        static_cast<WinBeside*>(self)->body_();
        return 0;
    }

    std::function<void()> body_;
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

void WinStreamHost::timerWait(double seconds)
{
    FineTimer();
    if (!timerTried_) {
        timerTried_ = true;
        timer_.reset(CreateWaitableTimerExW(nullptr, nullptr, HighResolutionTimer, TIMER_ALL_ACCESS));
        if (!timer_)
            timer_.reset(CreateWaitableTimerW(nullptr, FALSE, nullptr));
    }
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(seconds * 1e7);  // 100 ns units, relative
    if (!timer_ || !SetWaitableTimer(timer_.get(), &due, 0, nullptr, nullptr, FALSE) ||
        WaitForSingleObject(timer_.get(), INFINITE) != WAIT_OBJECT_0)
        sleep(seconds);
}

std::unique_ptr<StreamHost::Beside> WinStreamHost::beside(std::function<void()> body)
{
    auto thread = std::make_unique<WinBeside>(std::move(body));
    if (!thread->started())
        return nullptr;
    return thread;
}

void WinStreamHost::audioPriority(bool on)
{
    SetThreadPriority(GetCurrentThread(), on ? THREAD_PRIORITY_TIME_CRITICAL : THREAD_PRIORITY_NORMAL);
}
