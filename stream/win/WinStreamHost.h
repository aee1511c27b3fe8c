#pragma once
// A stream's clock on Windows: the performance counter, thread ids, Sleep at
// a 1 ms timer resolution, time-critical priority.

#include "stream/StreamHost.h"

class WinStreamHost : public StreamHost {
public:
    StreamClock clock() override;
    void sleep(double seconds) override;
    void audioPriority(bool on) override;
};
