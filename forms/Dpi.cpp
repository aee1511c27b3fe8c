/*
 * Reads pixel densities and frame sizes from Windows. Where user32 exports the per-window,
 * DPI-aware calls they are looked up and used at run time; where they are missing or fail, the
 * older system-wide calls take over.
 */
#include "forms/Dpi.h"

namespace {

// An entry point of newer versions of user32, looked up by name so that the
// program still starts where it is missing.
template <class Function>
Function User32Entry(const char* name)
{
    const HMODULE user32 = GetModuleHandleA("user32.dll");
    // GetProcAddress returns nullptr for a name that is not exported, and the cast through void*
    // turns its result into the requested function type.
    return user32 ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)))
                  : nullptr;
}

} // namespace

int SystemDpi()
{
    const HDC screen = GetDC(nullptr);
    if (!screen)
        return DesignDpi;
    // A zero or failed reading falls back to 96.
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : DesignDpi;
}

int WindowDpi(HWND window, int fallback)
{
    const auto getDpiForWindow = User32Entry<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
    // A missing entry point or an answer of 0 both mean the fallback is used.
    const UINT dpi = getDpiForWindow ? getDpiForWindow(window) : 0;
    return dpi > 0 ? static_cast<int>(dpi) : fallback;
}

RECT FrameForClient(int width, int height, DWORD style, DWORD exStyle, int dpi)
{
    const auto adjustForDpi =
        User32Entry<BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi");
    RECT frame = {0, 0, width, height};
    // AdjustWindowRectEx sizes the frame for the system DPI only.
    if (!adjustForDpi || !adjustForDpi(&frame, style, FALSE, exStyle, static_cast<UINT>(dpi)))
        AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    return frame;
}
