#include "isolation/Isolation.h"

IsolatedRun RunIsolated(Isolation& isolation, Cycle cycle, int index, const ChildLimits& limits)
{
    IsolatedRun run = isolation.runChild(cycle, index, limits);
    for (int attempt = 1; attempt < StartAttempts && run.ending.kind == Ending::Kind::NotStarted; ++attempt) {
        isolation.pause(StartPauses[attempt - 1]);
        run = isolation.runChild(cycle, index, limits);
    }
    return run;
}
