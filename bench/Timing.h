#pragma once
// A high-resolution clock, medians and the table row format the benchmarks share.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

inline double NowSeconds()
{
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / frequency;
}

inline double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One table row: what, Kestrova, baseline, ratio, note. Times come in seconds
// and are shown in the unit given.
inline void PrintRow(const char* what, double ours, double baseline, const char* unit,
                     const char* note)
{
    const double scale = unit[0] == 'm' ? 1e3 : unit[0] == 'u' ? 1e6 : 1;
    std::printf("| %s | %.3g %s | %.3g %s | %.2f | %s |\n", what, ours * scale, unit,
                baseline * scale, unit, baseline > 0 ? ours / baseline : 0.0, note);
    std::fflush(stdout);
}
