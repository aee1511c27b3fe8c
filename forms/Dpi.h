#pragma once
// Pixels per inch. A design is made at 96; the program is per-monitor DPI
// aware (its manifest says so), so a form lays itself out for the display it
// is on, every design pixel scaled by dpi / 96 and rounded to nearest.

#include <windows.h>

constexpr int DesignDpi = 96;

inline int ScaleToDpi(int designPixels, int dpi)
{
    return MulDiv(designPixels, dpi, DesignDpi);
}

// The primary display's DPI, for a window not created yet.
int SystemDpi();
// The DPI of the display the window is on, where Windows tells (10, 1607 on);
// else `fallback`.
int WindowDpi(HWND window, int fallback);
// The outer rectangle of a window whose client area is width x height, with
// the frame drawn for `dpi` where Windows can (10, 1607 on).
RECT FrameForClient(int width, int height, DWORD style, DWORD exStyle, int dpi);
