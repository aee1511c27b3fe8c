/*
 * Prints the listed drivers as JSON under --json or as text otherwise, and always exits 0.
 */
#include "cli/Commands.h"
#include "cli/Output.h"
#include "recording/CheckJson.h"

int RunList(const Options& options, System& system, ListedDrivers& drivers)
{
    Console& console = system.console;
    console.out(options.json ? Dump(DriversJson(drivers.all(), console.bitness(), Encoder(console)))
                             : DriversText(drivers.all()));
    return 0;
}
