#pragma once
// The window's two cycles, run on one driver of the installed list as the
// window's buttons run them, each from a fresh device record.

#include <string>
#include <vector>

#include "devicecheck/asiodrivers.h"

enum class Cycle { Check, Panel };

// "check" or "panel", as the command line and the JSON name the cycle.
inline const char* CycleName(Cycle cycle)
{
    return cycle == Cycle::Panel ? "panel" : "check";
}

struct CycleRun {
    bool succeeded = false;           // what CheckDriver / OpenDriverPanel answered
    std::vector<std::string> report;  // the report's lines after a successful check
};

// Runs `cycle` on driver `index` of `list`. The device record starts all
// zero, as at the window's first press, so a report never depends on a
// driver checked before.
CycleRun RunCycle(Cycle cycle, AsioDrivers& list, int index);
