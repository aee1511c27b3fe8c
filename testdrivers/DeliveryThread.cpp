#include "testdrivers/DeliveryThread.h"

#include <mmsystem.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "testdrivers/Crash.h"
#include "testdrivers/Module.h"

namespace {

// Not in every SDK's headers yet (Windows 10 1803 and later).
constexpr DWORD HighResolutionTimer = 0x2;

constexpr double CrashAfterSeconds = 0.5;
constexpr double ResetAfterSeconds = 1.0;
constexpr DWORD LateCallbackMs = 10;

int64_t counterNow()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// The counter and timeGetTime read together at one of its ticks, so that
// times derived from the counter sit on its clock to well within a
// millisecond rather than up to a tick behind it.
void readClocksAtTick(int64_t frequency, int64_t& ticks, int64_t& ns)
{
    const DWORD before = timeGetTime();
    const int64_t giveUp = counterNow() + frequency / 50;  // 20 ms: a coarse system timer
    DWORD now = before;
    while (now == before && counterNow() < giveUp) {
        YieldProcessor();
        now = timeGetTime();
    }
    ticks = counterNow();
    ns = static_cast<int64_t>(now) * 1'000'000;
}

// Waits until the counter reaches a due time as a driver's thread waits for
// its hardware: asleep until then, woken once, late by what the machine
// makes it. No early wake and spin: on a busy machine the scheduler favours
// a thread that only sleeps over one that spins, and the host's own thread,
// which only sleeps, would then no longer bound how late ours is held.
class Waiter {
public:
    Waiter(HANDLE stop, int64_t frequency)
        : stop_(stop),
          timer_(CreateWaitableTimerExW(nullptr, nullptr, HighResolutionTimer, TIMER_ALL_ACCESS)),
          frequency_(frequency)
    {
        if (!timer_)
            timer_.reset(CreateWaitableTimerW(nullptr, FALSE, nullptr));
    }

    // True when `due` has come, false when the run is to stop.
    bool until(int64_t due, const std::atomic<bool>& stopping)
    {
        for (;;) {
            if (stopping.load(std::memory_order_relaxed))
                return false;
            const int64_t left = due - counterNow();
            if (left <= 0)
                return true;
            wait(left);
        }
    }

private:
    void wait(int64_t ticks)
    {
        // In 100 ns units, rounded up: a wake before the due time waits again.
        const int64_t units = (ticks * 10'000'000 + frequency_ - 1) / frequency_;
        if (timer_) {
            LARGE_INTEGER relative;
            relative.QuadPart = -units;  // negative: relative to now
            if (SetWaitableTimer(timer_.get(), &relative, 0, nullptr, nullptr, FALSE)) {
                const HANDLE handles[2] = {stop_, timer_.get()};
                WaitForMultipleObjects(2, handles, FALSE, INFINITE);
                return;
            }
        }
        WaitForSingleObject(stop_, static_cast<DWORD>((units + 9'999) / 10'000));
    }

    HANDLE stop_;
    UniqueHandle timer_;
    int64_t frequency_;
};

}  // namespace

bool DeliveryThread::start(const DeliverySetup& setup, FirstSwitch first)
{
    join();
    setup_ = setup;
    stopping_ = false;
    late_ = false;
    lastDelivered_ = -1;
    delivered_ = 0;
    latestTicks_ = 0;
    stopEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stopEvent_)
        return false;
    if (first == FirstSwitch::InStartOnThread) {
        firstDone_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!firstDone_)
            return false;
    } else {
        firstDone_.reset();
    }

    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    frequency_ = frequency.QuadPart;
    const double period = setup.bufferSize / setup.rate;
    ticksPerPeriod_ = period * static_cast<double>(frequency_);
    nsPerPeriod_ = period * 1e9;
    holdTimerResolution();
    released_ = false;

    // The thread's own reference: the DLL stays mapped until the thread's
    // last instruction, whatever the host releases meanwhile.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&DeliveryThread::run), &module_)) {
        releaseTimerResolution();
        return false;
    }
    ThreadStarted();
    DWORD id = 0;
    thread_.reset(CreateThread(nullptr, 0, &DeliveryThread::run, this, 0, &id));
    if (!thread_) {
        ThreadEnded();
        FreeLibrary(module_);
        releaseTimerResolution();
        return false;
    }

    // The clock starts once the thread exists: making it can take longer
    // than a period on a busy machine.
    readClocksAtTick(frequency_, startTicks_, startNs_);
    firstSlot_ = 0;
    if (first != FirstSwitch::AfterStart) {
        startTicks_ -= std::llround(ticksPerPeriod_);
        startNs_ -= std::llround(nsPerPeriod_);
    }
    if (first == FirstSwitch::InStartHere) {
        firstSlot_ = 1;
        // Before the thread may go on, so that the two never overlap.
        deliver(0, setup_.plan.at(0));
    }
    if (first == FirstSwitch::InStartOnThread) {
        // As a driver whose start waits for its engine's first buffer: the
        // thread's slot 0 is due at once, and start returns once it has.
        released_.store(true, std::memory_order_release);
        const HANDLE handles[2] = {firstDone_.get(), thread_.get()};
        WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        startReturnedTicks_ = counterNow();
        return true;
    }
    startReturnedTicks_ = counterNow();
    // The last thing before returning, and no system call: a wake of the
    // thread here could hold this one back for longer than a period, still
    // inside start.
    released_.store(true, std::memory_order_release);
    return true;
}

void DeliveryThread::stop()
{
    stopping_ = true;
    if (stopEvent_)
        SetEvent(stopEvent_.get());
    join();
}

void DeliveryThread::stopLate()
{
    late_ = true;
    stopping_ = true;
    if (stopEvent_)
        SetEvent(stopEvent_.get());
}

void DeliveryThread::join()
{
    // From inside one of our own callbacks the thread ends once it returns.
    if (!thread_ || isCurrentThread())
        return;
    WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
    threadId_ = 0;
    releaseTimerResolution();
}

void DeliveryThread::holdTimerResolution()
{
    if (!timerResolutionHeld_)
        timerResolutionHeld_ = timeBeginPeriod(1) == TIMERR_NOERROR;
}

void DeliveryThread::releaseTimerResolution()
{
    if (timerResolutionHeld_)
        timeEndPeriod(1);
    timerResolutionHeld_ = false;
}

bool DeliveryThread::lastPosition(Words64& position, Words64& systemTime) const
{
    const int64_t n = lastDelivered_.load(std::memory_order_acquire);
    if (n < 0)
        return false;
    const Slot slot = setup_.plan.at(n);
    position = positionWords(slot.position);
    systemTime = ToWords(systemTimeNs(slot.stamp));
    return true;
}

DWORD WINAPI DeliveryThread::run(void* self)
{
    auto& thread = *static_cast<DeliveryThread*>(self);
    thread.threadId_ = GetCurrentThreadId();
    const HMODULE module = thread.module_;
    thread.deliverUntilStopped();
    ThreadEnded();
    FreeLibraryAndExitThread(module, 0);
}

void DeliveryThread::deliverUntilStopped()
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    // An honest driver never calls back on its own thread before start has
    // returned; start releases the thread in its last line, so the wait is
    // that short unless the machine holds the starting thread back.
    while (!released_.load(std::memory_order_acquire))
        Sleep(1);
    Waiter waiter(stopEvent_.get(), frequency_);
    const double periodsPerSecond = setup_.rate / setup_.bufferSize;
    bool resetAsked = false;
    bool resyncAsked = false;
    int64_t n = firstSlot_;
    for (;; ++n) {
        const Slot slot = setup_.plan.at(n);
        if (!waiter.until(dueTicks(slot.due), stopping_))
            break;
        const double seconds = slot.due / periodsPerSecond;
        if (setup_.fault == StreamFault::CrashesInThread && seconds >= CrashAfterSeconds)
            WriteToNowhere();
        if (setup_.fault == StreamFault::ResetRequest && !resetAsked &&
            seconds >= ResetAfterSeconds) {
            resetAsked = true;
            askForReset();
        }
        if (setup_.plan.habit() == Habit::Resync && !resyncAsked && seconds >= ResyncAfterSeconds) {
            resyncAsked = true;
            askForResync();
        }
        if (slot.delivered)
            deliver(n, slot);
        if (n == 0 && firstDone_)
            SetEvent(firstDone_.get());
    }
    if (late_) {
        Sleep(LateCallbackMs);
        deliver(n, setup_.plan.at(n));
    }
}

void DeliveryThread::deliver(int64_t n, const Slot& slot)
{
    const int64_t now = counterNow();
    if (delivered_++ == 0)
        firstTicks_ = now;
    lastTicks_ = now;
    latestTicks_ = std::max(latestTicks_, now - dueTicks(slot.due));
    // Before the callback: a host may ask getSamplePosition from inside it.
    lastDelivered_.store(n, std::memory_order_release);
    const HostCallbacks& host = *setup_.callbacks;
    if (setup_.loop)
        setup_.loop->beforeSwitch(slot.index);
    if (setup_.timeInfo) {
        TimeRecord record{};
        record.speed = 1.0;
        record.systemTime = ToWords(systemTimeNs(slot.stamp));
        record.samplePosition = positionWords(slot.position);
        record.sampleRate = setup_.rate;
        record.flags = setup_.plan.timeFlags();
        if (host.bufferSwitchTimeInfo)
            host.bufferSwitchTimeInfo(&record, slot.index, 1);
    } else if (host.bufferSwitch) {
        host.bufferSwitch(slot.index, 1);
    }
    // The output is complete once the callback returns.
    if (setup_.loop)
        setup_.loop->afterSwitch(slot.index);
}

void DeliveryThread::askForReset()
{
    const HostCallbacks& host = *setup_.callbacks;
    if (!host.asioMessage)
        return;
    if (host.asioMessage(SelectorSupported, ResetRequest, nullptr, nullptr) == 1)
        host.asioMessage(ResetRequest, 0, nullptr, nullptr);
}

void DeliveryThread::askForResync()
{
    // What a driver sends once its clock has settled: its sync was lost
    // while it locked, and its latencies are now final (unchanged here).
    const HostCallbacks& host = *setup_.callbacks;
    if (!host.asioMessage)
        return;
    if (host.asioMessage(SelectorSupported, ResyncRequest, nullptr, nullptr) == 1)
        host.asioMessage(ResyncRequest, 0, nullptr, nullptr);
    if (host.asioMessage(SelectorSupported, LatenciesChanged, nullptr, nullptr) == 1)
        host.asioMessage(LatenciesChanged, 0, nullptr, nullptr);
}

double DeliveryThread::msSinceStart(int64_t ticks) const
{
    return static_cast<double>(ticks - startTicks_) * 1000.0 / static_cast<double>(frequency_);
}

DeliveryRecord DeliveryThread::record() const
{
    DeliveryRecord record;
    record.delivered = delivered_;
    if (delivered_ > 0) {
        record.firstMs = msSinceStart(firstTicks_);
        record.lastMs = msSinceStart(lastTicks_);
    }
    record.latestMs = static_cast<double>(latestTicks_) * 1000.0 / static_cast<double>(frequency_);
    record.startReturnedMs = msSinceStart(startReturnedTicks_);
    return record;
}

Words64 DeliveryThread::positionWords(int64_t position) const
{
    Words64 words = ToWords(static_cast<uint64_t>(position));
    if (setup_.plan.swapsPositionWords())
        std::swap(words.hi, words.lo);
    return words;
}

int64_t DeliveryThread::dueTicks(double periods) const
{
    return startTicks_ + std::llround(periods * ticksPerPeriod_);
}

uint64_t DeliveryThread::systemTimeNs(double periods) const
{
    return static_cast<uint64_t>(startNs_ + std::llround(periods * nsPerPeriod_));
}
