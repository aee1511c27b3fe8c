#include "recording/CycleRun.h"

#include "forms/TStrings.h"
#include "inspect/Cycles.h"
#include "inspect/DeviceInfo.h"
#include "inspect/Report.h"

CycleRun RunCycle(Cycle cycle, int index)
{
    TheDevice = DeviceInfo{};
    CycleRun run;
    if (cycle == Cycle::Panel) {
        run.succeeded = OpenDriverPanel(index);
        return run;
    }
    run.succeeded = CheckDriver(index);
    if (run.succeeded) {
        TStringList lines;
        ShowReport(lines);
        run.report = lines.lines();
    }
    return run;
}
