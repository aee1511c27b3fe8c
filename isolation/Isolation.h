#pragma once
// Running a driver's cycle where the driver cannot hurt the caller: in a
// child process of its own, or in this process behind a guard that reports a
// crash or a hang before the process ends. Windows provides both
// (isolation/win/); the unit tests play them in memory.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recording/CallRecord.h"
#include "recording/CycleRun.h"
#include "recording/Outcome.h"
#include "recording/Recorder.h"

// What a child process is asked to do: a job ("check", "panel", "stream"),
// the driver's index, and the job's own settings as words.
struct ChildJob {
    std::string name;
    int index = -1;
    std::vector<std::string> words;
};

// A job run in a child process: the calls it reported, a cycle's answer or
// another job's result if it got that far, the last phase it named, and
// how the child ended.
struct IsolatedRun {
    std::vector<CallRecord> calls;
    std::optional<CycleRun> run;
    std::optional<nlohmann::json> result;
    std::string phase;
    Ending ending;
};

// How long a child may take. Only the driver's own time counts against the
// driver: a busy system slows our start and our code too, and that must
// never be reported as the driver's hang.
struct ChildLimits {
    // One driver call, from the moment it began to its answer.
    double driverSeconds = 20;
    // Our own code: the child's start (loader, runtime, COM's first
    // activation, the driver list) up to `ready`, and between the calls.
    double ownSeconds = 120;
};

class Isolation {
public:
    virtual ~Isolation() = default;

    // One child process running `job`, followed to its
    // end: ended when a driver call gets no answer for limits.driverSeconds
    // (Hung) or our own code makes no progress for limits.ownSeconds (Stalled).
    virtual IsolatedRun runChild(const ChildJob& job, const ChildLimits& limits) = 0;
    // Waits before another attempt to start a child.
    virtual void pause(double seconds) = 0;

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

// How many times a child is started before the driver is reported not
// checked, and the pauses between: the failures met in practice (no
// resources for a moment, a busy Wine server) pass within a fraction of a
// second; one that lasts beyond the last pause is no passing one.
constexpr int StartAttempts = 4;
constexpr double StartPauses[StartAttempts - 1] = {0.1, 0.4, 1.0};

// Runs `job` in a child process of its own, starting it again when no child
// could be started.
IsolatedRun RunIsolated(Isolation& isolation, const ChildJob& job, const ChildLimits& limits);
