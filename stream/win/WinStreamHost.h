#pragma once
// A stream's clock on Windows: the performance counter, thread ids, Sleep at
// a 1 ms timer resolution, a high-resolution waitable timer, threads,
// time-critical priority.

#include "handles/win/Handle.h"
#include "stream/StreamHost.h"

class WinStreamHost : public StreamHost {
public:
    StreamClock clock() override;
    void sleep(double seconds) override;
    void timerWait(double seconds) override;
    std::unique_ptr<Beside> beside(std::function<void()> body) override;
    void audioPriority(bool on) override;

private:
    UniqueHandle timer_;
    bool timerTried_ = false;
};
