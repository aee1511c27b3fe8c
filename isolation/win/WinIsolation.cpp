/*
 * Implements the Windows isolation by forwarding each call: child runs go to the child-process
 * runner, guarded cycles to the crash guard, and pause sleeps the calling thread.
 */
#include "isolation/win/WinIsolation.h"

#include <windows.h>

#include "isolation/win/ChildProcess.h"
#include "isolation/win/CrashGuard.h"

IsolatedRun WinIsolation::runChild(const ChildJob& job, const ChildLimits& limits)
{
    return RunInChild(job, limits);
}

void WinIsolation::pause(double seconds)
{
    // Truncates to whole milliseconds, so 0.0015 s sleeps 1 ms.
    Sleep(static_cast<DWORD>(seconds * 1000));
}

void WinIsolation::guarded(const Recorder& recorder, double timeoutSeconds,
                           const std::function<void()>& cycle, std::function<int(const Ending&)> last)
{
    CrashGuard::Run(recorder, timeoutSeconds, cycle, std::move(last));
}
