#pragma once
// The plain-text report of TheDevice.

#include <cstddef>
#include <cstdint>
#include <string>

#include "text/TStrings.h"
#include "devicecheck/asio.h"

// Clears `lines`, then appends the report of TheDevice.
void ShowReport(TStrings& lines);

std::string BoolName(ASIOBool value);
std::string SampleTypeName(ASIOSampleType code);

// A fixed-size text field up to its NUL, or all of it when it has none;
// `terminated`, when given, says which.
std::string TextField(const char* field, size_t size, bool* terminated = nullptr);
template <size_t N>
std::string TextField(const char (&field)[N], bool* terminated = nullptr)
{
    return TextField(field, N, terminated);
}

// A rate as the report shows it: truncated toward zero, in decimal.
std::string TruncatedRate(double rate);
