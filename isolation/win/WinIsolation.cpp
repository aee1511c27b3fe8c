#include "isolation/win/WinIsolation.h"

#include "isolation/win/ChildProcess.h"
#include "isolation/win/CrashGuard.h"

IsolatedRun WinIsolation::runIsolated(Cycle cycle, int index, double timeoutSeconds)
{
    return RunInChild(cycle, index, timeoutSeconds);
}

void WinIsolation::guarded(const Recorder& recorder, double timeoutSeconds,
                           const std::function<void()>& cycle, std::function<int(const Ending&)> last)
{
    CrashGuard::Run(recorder, timeoutSeconds, cycle, std::move(last));
}
