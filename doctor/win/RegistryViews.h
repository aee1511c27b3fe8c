#pragma once
// The driver registrations as programs of each registry view see them,
// read from this Windows's registry.

#include <string>

#include "doctor/Snapshot.h"

// 32 or 64 for this program; whether Windows is 64-bit; which views it has.
int ThisView();
bool RunsOn64BitWindows();
std::vector<int> WindowsViews();

RegistrySnapshot ReadRegistrations();
ClassRegistration ReadClass(const std::string& clsid, int view);
