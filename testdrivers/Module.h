#pragma once
// Counts of what keeps the DLL in use.

#include <windows.h>

// Live driver objects; every log line carries it.
LONG LiveDrivers();
void DriverCreated();
void DriverDestroyed();

// Delivery threads alive: each holds the DLL until its last instruction.
void ThreadStarted();
void ThreadEnded();
