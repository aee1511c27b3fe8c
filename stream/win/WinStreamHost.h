#pragma once
// A stream's clock and threads on Windows: the performance counter, thread
// ids, Sleep at a 1 ms timer resolution, CreateThread.

#include "stream/StreamHost.h"

class WinStreamHost : public StreamHost {
public:
    StreamClock clock() override;
    void sleep(double seconds) override;
    std::unique_ptr<WorkerThread> startWorker(std::function<void()> body) override;
};
