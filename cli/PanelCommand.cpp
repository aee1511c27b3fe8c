#include "cli/Commands.h"

// The driver's own control panel, opened as the window's Panel button opens
// it: always here, never in a child, since it is a window for the user.
int RunPanel(const Options& options, System& system, ListedDrivers& drivers)
{
    return RunCheck(Cycle::Panel, options, system, drivers);
}
