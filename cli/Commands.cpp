#include "cli/Commands.h"

#include "cli/Output.h"

namespace {

constexpr const char* NoPage =
    "this build of kestrova-cli makes no report page (the 32-bit one stays within its size so): "
    "write --json here and render it with the 64-bit kestrova-cli's report FILE.json --html OUT.html\n";

int RunOnDrivers(const Options& options, System& system)
{
    ListedDrivers drivers(options, system);
    int status = 2;
    switch (options.command) {
    case Command::List: status = RunList(options, system, drivers); break;
    case Command::Check: status = RunCheck(Cycle::Check, options, system, drivers); break;
    case Command::Panel: status = RunPanel(options, system, drivers); break;
    case Command::Doctor: status = RunDoctor(options, system, drivers); break;
    case Command::Stream: status = RunStreamCommand(options, system, drivers); break;
    default: break;
    }
    drivers.release();
    return status;
}

} // namespace

int RunCommand(const Options& options, System& system)
{
    switch (options.command) {
    case Command::Help:
        system.console.out(HelpText());
        return 0;
    case Command::Version:
        system.console.out("Kestrova 1.00 (kestrova-cli, " + std::to_string(system.console.bitness()) + "-bit)\n");
        return 0;
    case Command::Child:
        return 2;  // only through RunChild, with its pipe
    default:
        break;
    }
    // Refused before any driver runs.
    if (options.html && !system.reportPage) {
        system.console.err(std::string(Prefix) + NoPage);
        return 2;
    }
    if (options.command == Command::Report)
        return RunReport(options, system);
    return RunOnDrivers(options, system);
}
