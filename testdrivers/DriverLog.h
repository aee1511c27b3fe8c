#pragma once
// Appends one line per call to the file named by KESTROVA_DRIVER_LOG, so that
// tests can see what a host asked. Nothing is written when it is unset.

#include <cstdarg>

void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
