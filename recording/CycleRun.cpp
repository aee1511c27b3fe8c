#include "recording/CycleRun.h"

#include "text/TStrings.h"
#include "devicecheck/Cycles.h"
#include "devicecheck/DeviceInfo.h"
#include "devicecheck/Report.h"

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
