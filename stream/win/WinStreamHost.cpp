#include "stream/win/WinStreamHost.h"

#include <windows.h>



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

void WinStreamHost::audioPriority(bool on)
{
    SetThreadPriority(GetCurrentThread(), on ? THREAD_PRIORITY_TIME_CRITICAL : THREAD_PRIORITY_NORMAL);
}
