#pragma once
// Reaching another process's window only through window messages, as a user's
// mouse and keyboard would.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// The visible top-level window with this caption, waited for up to `milliseconds`.
HWND WaitForWindow(const char* caption, DWORD milliseconds);
bool WaitFor(const std::function<bool()>& condition, DWORD milliseconds);

// Window class without any "version!" prefix of a redirected class.
std::string ClassOf(HWND window);
// WM_GETTEXT, read as UTF-16 and converted to the ANSI code page.
std::string TextOf(HWND window);
void SetText(HWND window, const std::string& text);
// The window's outer rectangle in its parent's client coordinates.
RECT RectInParent(HWND window);
// Children in z-order, the order Tab walks in a form.
std::vector<HWND> Children(HWND parent);
// The window that has the keyboard focus in `window`'s thread.
HWND FocusIn(HWND window);

std::vector<std::string> ComboItems(HWND combo);
// CB_SETCURSEL, then the CBN_SELCHANGE a user's choice sends to the parent.
void Choose(HWND combo, int index);
// A click that returns when the button's handler has run.
void Click(HWND button);
void PostClick(HWND button);
// Alt+<letter> and Tab, posted to the focused control.
void PostAltKey(HWND window, char letter);
void PostTab(HWND window);

// WM_DPICHANGED with `dpi` and the suggested window rectangle. The rectangle
// travels by pointer and no system copies it into another process, so it is
// written into the window's own process first.
void SendDpiChanged(HWND window, int dpi, const RECT& suggested);

// Text converted like the window's own: UTF-16 to the ANSI code page.
std::string ToAnsi(const std::wstring& text);
