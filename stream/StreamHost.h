#pragma once
// What a stream run needs of the system besides the driver: the clock the
// callbacks stamp with and their thread's id (read inside a callback: a
// plain function each, no lock, no system call but the clock's), a sleep,
// a wait on the system's timer, a thread beside the run's and an audio
// thread's priority. stream/win/ gives the Windows ones; the unit tests the
// standard library's.

#include <cstdint>
#include <functional>
#include <memory>

struct StreamClock {
    int64_t (*nowNanos)() = nullptr;   // monotonic
    uint32_t (*threadId)() = nullptr;  // the calling thread's
};

class StreamHost {
public:
    virtual ~StreamHost() = default;

    virtual StreamClock clock() = 0;
    virtual void sleep(double seconds) = 0;
    // A wait as a driver's thread waits for its next buffer, on a timer
    // object; from one thread at a time.
    virtual void timerWait(double seconds) { sleep(seconds); }

    // A thread running `body`; its end waits for body to return.
    class Beside {
    public:
        virtual ~Beside() = default;
    };
    // Null when no thread could be made.
    virtual std::unique_ptr<Beside> beside(std::function<void()> body) = 0;
    // The calling thread at an audio thread's priority (on), or back (off):
    // a thread's wakes then say how late the machine wakes a driver's.
    virtual void audioPriority(bool on) = 0;
};
