#pragma once
// The short driver cycles started by the window's buttons, and the probe.

#include <cstdint>

#include "devicecheck/DeviceInfo.h"

// 0 when everything required was obtained; -1 channels, -2 buffer sizes,
// -3 current rate, -4 latencies refused. Needs a loaded, initialised driver.
int32_t ProbeDriver(DeviceInfo& info);

// Load, initialise, probe into TheDevice, exit, release. True when the probe
// was complete.
bool CheckDriver(int index);

// Load, initialise, show the driver's control panel, exit, release. True when
// the panel call answered ASE_OK.
bool OpenDriverPanel(int index);

// True while a cycle is running: a driver's control panel may pump messages,
// so a button press can arrive in the middle of one.
bool CycleIsOpen();
