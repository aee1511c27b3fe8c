#pragma once
// The driver's clock and the thread that delivers buffers to the host from
// start to stop: slot by slot as the plan says, on an absolute schedule read
// from the high-resolution counter, so that a late wake-up is caught up and
// never drifts.

#include <windows.h>

#include <atomic>
#include <memory>
#include <type_traits>

#include "handles/win/Handle.h"
#include "testdrivers/LoopPath.h"
#include "testdrivers/StreamPlan.h"
#include "testdrivers/StreamRecords.h"

// Where the first buffer switch comes.
enum class FirstSwitch {
    AfterStart,      // a period after start returns, on the thread
    InStartHere,     // inside start, on the thread that called it
    InStartOnThread, // inside start, on the thread, which start waits for
};

// What the thread saw of its own run, for the log: times in ms since the
// clock started, lateness against the plan.
struct DeliveryRecord {
    int64_t delivered = 0;
    double firstMs = -1;     // -1: none came
    double lastMs = -1;
    double latestMs = 0;     // the most a callback came after its plan said
    double startReturnedMs = -1;
};

// What a run delivers, fixed at start.
struct DeliverySetup {
    StreamPlan plan;
    StreamFault fault = StreamFault::None;
    const HostCallbacks* callbacks = nullptr;
    bool timeInfo = false;  // bufferSwitchTimeInfo rather than bufferSwitch
    double rate = 0;
    int32_t bufferSize = 0;
    LoopPath* loop = nullptr;  // fills the inputs from the outputs; nullptr: inputs stay as they are
};

class DeliveryThread {
public:
    DeliveryThread() = default;
    DeliveryThread(const DeliveryThread&) = delete;
    DeliveryThread& operator=(const DeliveryThread&) = delete;
    ~DeliveryThread() { join(); }

    // Starts a run whose slot 0 is due a period after this returns; the
    // thread calls back only from then. With the first switch inside start
    // the run is a period older: slot 0 comes at once, on the caller's
    // thread or on the thread while start waits for it, and the rest follow
    // on the thread. False when no thread could be made.
    bool start(const DeliverySetup& setup, FirstSwitch first);
    // Ends the run and waits for the thread: no callback comes after it.
    void stop();
    // Ends the run without waiting: the thread sends one more callback a
    // little later, then ends by itself.
    void stopLate();
    // Waits for a thread that ends by itself.
    void join();
    // True on the thread that delivers.
    bool isCurrentThread() const { return threadId_.load() == GetCurrentThreadId(); }
    // The position and system time of the last delivered slot; false before
    // the first.
    bool lastPosition(Words64& position, Words64& systemTime) const;
    // The last run's own record; read once the thread has ended.
    DeliveryRecord record() const;

private:
    static DWORD WINAPI run(void* self);
    void deliverUntilStopped();
    void deliver(int64_t n, const Slot& slot);
    void askForReset();
    void askForResync();
    double msSinceStart(int64_t ticks) const;
    Words64 positionWords(int64_t position) const;
    int64_t dueTicks(double periods) const;
    uint64_t systemTimeNs(double periods) const;
    // The system timer at 1 ms, for the waits and timeGetTime, from start
    // until the thread has ended.
    void holdTimerResolution();
    void releaseTimerResolution();

    DeliverySetup setup_;
    int64_t frequency_ = 1;      // counter ticks per second
    int64_t startTicks_ = 0;     // the counter at start
    double ticksPerPeriod_ = 0;
    int64_t startNs_ = 0;        // timeGetTime at start, in nanoseconds
    double nsPerPeriod_ = 0;
    int64_t firstSlot_ = 0;
    UniqueHandle stopEvent_;
    UniqueHandle thread_;
    std::atomic<DWORD> threadId_{0};
    HMODULE module_ = nullptr;   // the thread's own hold on the DLL
    bool timerResolutionHeld_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> late_{false};
    std::atomic<bool> released_{false};  // start is about to return
    std::atomic<int64_t> lastDelivered_{-1};
    UniqueHandle firstDone_;      // the thread's first switch inside start has returned
    // The record, written by whichever thread delivers, one at a time.
    int64_t delivered_ = 0;
    int64_t firstTicks_ = 0;
    int64_t lastTicks_ = 0;
    int64_t latestTicks_ = 0;
    int64_t startReturnedTicks_ = 0;
};
