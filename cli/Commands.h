#pragma once
// kestrova-cli's commands over the system, a file each: list, check (one
// driver, by name or index, or all of them, each in a child process or
// in-process), panel, doctor, stream (and its matrix), report. Each prints
// what the layer below built; each answers the exit code.

#include "cli/Arguments.h"
#include "cli/Drivers.h"
#include "cli/System.h"
#include "recording/CycleRun.h"

// Runs a parsed command line.
int RunCommand(const Options& options, System& system);

int RunList(const Options& options, System& system, ListedDrivers& drivers);
// check and panel: `cycle` on the driver asked for, or check --all.
int RunCheck(Cycle cycle, const Options& options, System& system, ListedDrivers& drivers);
int RunPanel(const Options& options, System& system, ListedDrivers& drivers);
int RunDoctor(const Options& options, System& system, ListedDrivers& drivers);
int RunStreamCommand(const Options& options, System& system, ListedDrivers& drivers);
// Saved documents rendered as --html renders them; no driver runs.
int RunReport(const Options& options, System& system);
