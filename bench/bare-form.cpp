// The fair start-up baseline: a plain Win32 program that shows the window
// kestrova.exe shows, built by hand with nothing of ours: the same manifest
// (common controls 6, per-monitor DPI awareness), the same window class
// settings, caption, styles and client area, the same font and the same seven
// controls (classes, styles, positions, sizes, the list's item height). No
// driver list: reading the installed drivers is Kestrova's own work.

#include <windows.h>
#include <commctrl.h>

namespace {

struct Control {
    const char* windowClass;
    const char* caption;
    DWORD style;
    DWORD exStyle;
    int left, top, width, height;
};

// The combo box's window height includes its dropped list of 8 items of 15.
const Control Controls[] = {
    {"COMBOBOX", "", WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS,
     0, 24, 24, 153, 23 + 8 * 15 + 2},
    {"BUTTON", "&Check", WS_TABSTOP | BS_PUSHBUTTON, 0, 195, 23, 75, 25},
    {"BUTTON", "&Panel", WS_TABSTOP | BS_PUSHBUTTON, 0, 280, 23, 75, 25},
    {"EDIT", "", WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL,
     WS_EX_CLIENTEDGE, 24, 64, 249, 233},
    {"STATIC", "Kestrova ASIO inspector.", SS_LEFTNOWORDWRAP, 0, 24, 312, 140, 15},
    {"STATIC", "ASIO Technology by Steinberg.", SS_LEFTNOWORDWRAP, 0, 24, 331, 167, 15},
    {"STATIC", "No audio ever flows.", SS_LEFTNOWORDWRAP, 0, 24, 349, 142, 15},
};

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_MEASUREITEM:
        reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->itemHeight = 15;
        return TRUE;
    case WM_DRAWITEM: {
        const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        FillRect(item.hDC, &item.rcItem, GetSysColorBrush(COLOR_WINDOW));
        return TRUE;
    }
    case WM_CLOSE:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    INITCOMMONCONTROLSEX classes = {sizeof classes, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&classes);
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
    windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = "TForm1";
    if (!RegisterClassA(&windowClass))
        return 1;
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    RECT frame = {0, 0, 368, 380};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    const HWND window = CreateWindowExA(0, "TForm1", "Bare form", style, 239, 259,
                                        frame.right - frame.left, frame.bottom - frame.top,
                                        nullptr, nullptr, instance, nullptr);
    const HFONT font = CreateFontA(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET,
                                   OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                   DEFAULT_PITCH | FF_DONTCARE, "Arial");
    if (!window || !font)
        return 1;
    SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    int id = 100;
    for (const Control& c : Controls) {
        const HWND control = CreateWindowExA(c.exStyle, c.windowClass, c.caption,
                                             WS_CHILD | WS_VISIBLE | c.style, c.left, c.top,
                                             c.width, c.height, window,
                                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id++)),
                                             instance, nullptr);
        SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    // The closed list as tall as designed (23): its selection field.
    SendDlgItemMessageA(window, 100, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), 17);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageA(window, &message))
            continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    DestroyWindow(window);
    DeleteObject(font);
    return 0;
}
