#pragma once
// kestrova-cli's commands over the system: list, check (one driver, by name
// or index, or all of them, each in a child process or in-process), panel,
// doctor.

#include "cli/Arguments.h"
#include "cli/System.h"

// Runs a parsed command line; answers the exit code.
int RunCommand(const Options& options, System& system);
