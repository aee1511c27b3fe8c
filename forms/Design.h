#pragma once
// A form's design as data: the form's own settings and one row per control,
// so the code can be checked against a designer's table at a glance.

#include <windows.h>

enum class ControlKind { ComboBox, Button, Memo, Label };

struct ControlDesign {
    const char* name;
    ControlKind kind;
    int left, top, width, height;  // outer rectangle, client pixels of the form
    const char* caption;
    DWORD style;                   // besides WS_CHILD | WS_VISIBLE, and WS_TABSTOP with a tab order
    DWORD exStyle;
    int tabOrder;                  // -1: not a tab stop
    int itemHeight;                // combo box list items; 0: from the font
};

struct FormDesign {
    const char* className;
    const char* caption;
    int left, top;                 // screen position of the window
    int clientWidth, clientHeight;
    DWORD style;
    DWORD exStyle;
    const char* fontName;
    int fontHeight;
    BYTE fontCharset;
};
