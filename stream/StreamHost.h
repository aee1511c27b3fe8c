#pragma once
// What a stream run needs of the system besides the driver: the clock the
// callbacks stamp with and their thread's id (read inside a callback: a
// plain function each, no lock, no system call but the clock's), a sleep,
// and an audio thread's priority. stream/win/ gives the Windows ones; the unit tests the standard
// library's.

#include <cstdint>

struct StreamClock {
    int64_t (*nowNanos)() = nullptr;   // monotonic
    uint32_t (*threadId)() = nullptr;  // the calling thread's
};

class StreamHost {
public:
    virtual ~StreamHost() = default;

    virtual StreamClock clock() = 0;
    virtual void sleep(double seconds) = 0;
    // The calling thread at an audio thread's priority (on), or back (off):
    // the run's own wakes then say how late the machine wakes such a thread.
    virtual void audioPriority(bool on) = 0;
};
