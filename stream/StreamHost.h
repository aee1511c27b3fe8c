#pragma once
// What a stream run needs of the system besides the driver: the clock the
// callbacks stamp with and their thread's id (read inside a callback: a
// plain function each, no lock, no system call but the clock's), a sleep,
// and a probe of how late the machine wakes a thread like a driver's. stream/win/ gives the Windows ones; the unit tests the standard
// library's.

#include <cstdint>
#include <memory>

struct StreamClock {
    int64_t (*nowNanos)() = nullptr;   // monotonic
    uint32_t (*threadId)() = nullptr;  // the calling thread's
};

// A thread of ours woken on a period, as an audio driver's is, at the
// priority such threads get: how often it woke late tells how much of a
// driver's lateness the machine itself would cause.
struct WakeCounts {
    uint64_t wakes = 0;
    uint64_t late = 0;  // over `lateNanos` after they were due
};

class WakeProbe {
public:
    virtual ~WakeProbe() = default;
    // Stops the thread; what it counted.
    virtual WakeCounts stop() = 0;
};

class StreamHost {
public:
    virtual ~StreamHost() = default;

    virtual StreamClock clock() = 0;
    virtual void sleep(double seconds) = 0;
    // nullptr when no thread could be made.
    virtual std::unique_ptr<WakeProbe> startProbe(int64_t periodNanos, int64_t lateNanos) = 0;
};
