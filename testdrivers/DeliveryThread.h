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
    // thread calls back only from then. With `firstHere` the run is a
    // period older: slot 0 comes at once, on the caller's thread, and the
    // thread goes on from slot 1. False when no thread could be made.
    bool start(const DeliverySetup& setup, bool firstHere);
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

private:
    static DWORD WINAPI run(void* self);
    void deliverUntilStopped();
    void deliver(int64_t n, const Slot& slot);
    void askForReset();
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
};
