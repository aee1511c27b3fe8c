#pragma once
// A stream's clock on Windows: the performance counter, thread ids, Sleep at
// a 1 ms timer resolution, and the wake probe as a time-critical thread.

#include "stream/StreamHost.h"

class WinStreamHost : public StreamHost {
public:
    StreamClock clock() override;
    void sleep(double seconds) override;
    std::unique_ptr<WakeProbe> startProbe(int64_t periodNanos, int64_t lateNanos) override;
};
