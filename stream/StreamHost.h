#pragma once
// What a stream run needs of the system besides the driver: the clock the
// callbacks stamp with and their thread's id (read inside a callback: a
// plain function each, no lock, no system call but the clock's), a sleep,
// an audio thread's priority, and a thread of its own for the loop's
// analysis. stream/win/ gives the Windows ones; the unit tests the standard
// library's.

#include <cstdint>
#include <functional>
#include <memory>

struct StreamClock {
    int64_t (*nowNanos)() = nullptr;   // monotonic
    uint32_t (*threadId)() = nullptr;  // the calling thread's
};

// A thread running one piece of work; going, it waits for the work to end.
class StreamWorker {
public:
    virtual ~StreamWorker() = default;
};

class StreamHost {
public:
    virtual ~StreamHost() = default;

    virtual StreamClock clock() = 0;
    virtual void sleep(double seconds) = 0;
    // The calling thread at an audio thread's priority (on), or back (off):
    // the run's own wakes then say how late the machine wakes such a thread.
    virtual void audioPriority(bool on) = 0;
    // `work` on a new thread at normal priority, whatever the caller's: the
    // loop's analysis, which must not hold back the driver's threads.
    // nullptr when no thread is to be had: the caller then does the work.
    virtual std::unique_ptr<StreamWorker> worker(std::function<void()> work) = 0;
};
