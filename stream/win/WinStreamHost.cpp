#include "stream/win/WinStreamHost.h"

#include <windows.h>

#include <utility>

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

// A thread of CreateThread's, at the normal priority a new thread starts
// with, whatever its creator's.
class WinWorker : public StreamWorker {
public:
    explicit WinWorker(std::function<void()> work) : work_(std::move(work))
    {
        thread_.reset(CreateThread(nullptr, 0, &WinWorker::Run, this, 0, nullptr));
    }
    bool running() const { return thread_ != nullptr; }
    ~WinWorker() override
    {
        if (thread_)
            WaitForSingleObject(thread_.get(), INFINITE);
    }
    WinWorker(const WinWorker&) = delete;
    WinWorker& operator=(const WinWorker&) = delete;

private:
    static DWORD WINAPI Run(void* self)
    {
        static_cast<WinWorker*>(self)->work_();
        return 0;
    }

    std::function<void()> work_;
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

void WinStreamHost::audioPriority(bool on)
{
    SetThreadPriority(GetCurrentThread(), on ? THREAD_PRIORITY_TIME_CRITICAL : THREAD_PRIORITY_NORMAL);
}

std::unique_ptr<StreamWorker> WinStreamHost::worker(std::function<void()> work)
{
    FineTimer();  // before the worker's first Sleep, on this thread
    auto worker = std::make_unique<WinWorker>(std::move(work));
    if (!worker->running())
        return nullptr;  // no thread to be had: the caller does the work itself
    return worker;
}
