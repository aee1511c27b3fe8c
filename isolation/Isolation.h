#pragma once
// Running a driver's cycle where the driver cannot hurt the caller: in a
// child process of its own, or in this process behind a guard that reports a
// crash or a hang before the process ends. Windows provides both
// (isolation/win/); the unit tests play them in memory.

#include <functional>
#include <optional>
#include <vector>

#include "recording/CallRecord.h"
#include "recording/CycleRun.h"
#include "recording/Outcome.h"
#include "recording/Recorder.h"

// A cycle run in a child process: the calls it reported, its answer if it
// got that far, and how the child ended.
struct IsolatedRun {
    std::vector<CallRecord> calls;
    std::optional<CycleRun> run;
    Ending ending;
};

class Isolation {
public:
    virtual ~Isolation() = default;

    // Runs `cycle` on driver `index` in a child process of its own, ending
    // the child when a driver call gets no answer for `timeoutSeconds`.
    virtual IsolatedRun runIsolated(Cycle cycle, int index, double timeoutSeconds) = 0;

    // Runs `cycle` (driver calls in this process) so that a driver cannot end
    // this process unannounced: an exception that nobody handles, the thread
    // of the calls ending, or a call recorded by `recorder` that gets no
    // answer for `timeoutSeconds` (0: no limit) ends the process, but first
    // `last` writes what it can and answers the exit code. Every cycle of a
    // process runs on the same thread, the one COM was initialised on for
    // the first driver; release the driver list there too.
    virtual void guarded(const Recorder& recorder, double timeoutSeconds,
                         const std::function<void()>& cycle,
                         std::function<int(const Ending&)> last) = 0;
};
