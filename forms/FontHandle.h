#pragma once
// The form's plain font.

#include <windows.h>

#include "handles/win/Handle.h"


// A plain font of `height` pixels (negative: character height, as a form
// designer gives it), no style.
inline FontHandle CreatePlainFont(const char* face, int height, BYTE charset)
{
    return FontHandle(CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset,
                                  OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                  DEFAULT_PITCH | FF_DONTCARE, face));
}
