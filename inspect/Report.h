#pragma once
// The plain-text report of TheDevice.

#include <cstdint>
#include <string>

#include "forms/TStrings.h"
#include "inspect/asio.h"

// Clears `lines`, then appends the report of TheDevice.
void ShowReport(TStrings& lines);

std::string BoolName(ASIOBool value);
std::string SampleTypeName(ASIOSampleType code);

// A rate as the report shows it: truncated toward zero, in decimal.
std::string TruncatedRate(double rate);
