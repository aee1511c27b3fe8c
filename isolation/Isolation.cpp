/*
 * Starts a child up to StartAttempts times in all, pausing 0.1, 0.4, then 1.0 seconds, and retries
 * only while no child started.
 */
#include "isolation/Isolation.h"

IsolatedRun RunIsolated(Isolation& isolation, const ChildJob& job, const ChildLimits& limits)
{
    IsolatedRun run = isolation.runChild(job, limits);
    for (int attempt = 1; attempt < StartAttempts && run.ending.kind == Ending::Kind::NotStarted; ++attempt) {
        isolation.pause(StartPauses[attempt - 1]);
        run = isolation.runChild(job, limits);
    }
    return run;
}
