#include "testdrivers/DriverLog.h"

#include <windows.h>

#include <cstdio>

#include "handles/win/Handle.h"

void LogLine(const char* format, ...)
{
    char path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("KESTROVA_DRIVER_LOG", path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return;

    char line[512];
    va_list args;
    va_start(args, format);
    int used = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (used < 0)
        return;
    if (used > static_cast<int>(sizeof line) - 2)
        used = static_cast<int>(sizeof line) - 2;
    line[used++] = '\n';

    // Opened per line: the host may unload the DLL at any time, and lines from
    // the host's own markers interleave with ours.
    const HANDLE opened = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return;
    const UniqueHandle file(opened);
    DWORD written = 0;
    WriteFile(file.get(), line, static_cast<DWORD>(used), &written, nullptr);
}
