#pragma once
// What a stream run needs of the system besides the driver: the clock the
// callbacks stamp with and their thread's id (read inside a callback: a
// plain function each, no lock, no system call but the clock's), and a
// sleep. stream/win/ gives the Windows ones; the unit tests the standard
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
};
