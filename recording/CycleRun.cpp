#include "recording/CycleRun.h"

#include "text/TStrings.h"
#include "devicecheck/Cycles.h"
#include "devicecheck/DeviceInfo.h"
#include "devicecheck/Report.h"

namespace {

// The window's cycles work on the host library's one list, as its buttons
// do: `list` stands there for one cycle, and what stood there before after it.
class InstalledList {
public:
    explicit InstalledList(AsioDrivers& list) : previous_(asioDrivers) { asioDrivers = &list; }
    ~InstalledList() { asioDrivers = previous_; }
    InstalledList(const InstalledList&) = delete;
    InstalledList& operator=(const InstalledList&) = delete;

private:
    AsioDrivers* previous_;
};

} // namespace

CycleRun RunCycle(Cycle cycle, AsioDrivers& list, int index)
{
    const InstalledList installed(list);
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
