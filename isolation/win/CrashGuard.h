#pragma once
// Keeps a driver that crashes or hangs from taking kestrova-cli down
// silently: no crash dialog, no debugger, and a last word before the end.

#include <windows.h>

#include "isolation/Isolation.h"

namespace CrashGuard {

// For the whole run: no system error boxes, and an exception that nobody
// handles ends the process with the exception's code as its exit code.
void Install();

// In a child: a crash is first reported to the parent through `pipe`.
void ReportTo(HANDLE pipe);

// See Platform::guarded: runs `cycle` on a thread of its own, watched.
void Run(const Recorder& recorder, double timeoutSeconds, const std::function<void()>& cycle,
         std::function<int(const Ending&)> last);

}  // namespace CrashGuard
