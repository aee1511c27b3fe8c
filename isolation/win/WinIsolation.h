#pragma once
// Isolation on Windows: child processes of this program, and the crash guard.

#include "isolation/Isolation.h"

class WinIsolation : public Isolation {
public:
    IsolatedRun runChild(const ChildJob& job, const ChildLimits& limits) override;
    void pause(double seconds) override;
    void guarded(const Recorder& recorder, double timeoutSeconds, const std::function<void()>& cycle,
                 std::function<int(const Ending&)> last) override;
};
