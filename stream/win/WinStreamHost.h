#pragma once
// A stream's clock on Windows: the performance counter, thread ids, Sleep at
// a 1 ms timer resolution, time-critical priority, and threads of its own.

#include "stream/StreamHost.h"

class WinStreamHost : public StreamHost {
public:
    StreamClock clock() override;
    void sleep(double seconds) override;
    void audioPriority(bool on) override;
    std::unique_ptr<StreamWorker> worker(std::function<void()> work) override;
};
