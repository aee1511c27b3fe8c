/*
 * Implements the doctor's file and folder probes with Win32 calls. look reports whether a path is
 * an existing file and, when it can be opened and read, up to PeHeadBytes of its start.
 * ThisWindowsFolders and EnvironmentValue supply the folders and the environment.
 */
#include "doctor/win/Files.h"

#include <windows.h>

#include <vector>

#include "handles/win/Handle.h"
#include "doctor/PeHeader.h"
#include "doctor/win/RegistryViews.h"

FileLook WinFiles::look(const std::string& path) const
{
    FileLook look;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // A directory counts as no file.
    look.exists = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (!look.exists)
        return look;
    const UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A file that exists but cannot be opened is reported with no head, which the findings turn
    // into server-unreadable.
    if (!file || file.get() == INVALID_HANDLE_VALUE)
        return look;
    std::vector<uint8_t> head(PeHeadBytes);
    DWORD got = 0;
    // One read of up to PeHeadBytes; a shorter file leaves fewer bytes, and ReadPeHeader judges
    // what it gets.
    if (!ReadFile(file.get(), head.data(), static_cast<DWORD>(head.size()), &got, nullptr))
        return look;
    head.resize(got);
    look.head = std::move(head);
    return look;
}

WindowsFolders ThisWindowsFolders()
{
    WindowsFolders folders;
    char root[MAX_PATH] = {};
    const UINT length = GetSystemWindowsDirectoryA(root, sizeof root);
    // A failed call, or a root too long for the buffer, falls back to C:\Windows.
    folders.systemRoot = length > 0 && length < sizeof root ? std::string(root, length) : "C:\\Windows";
    // WindowsFolders wants no final backslash; e.g. "C:\" becomes "C:".
    while (!folders.systemRoot.empty() && folders.systemRoot.back() == '\\')
        folders.systemRoot.pop_back();
    folders.windows64 = RunsOn64BitWindows();
    folders.programBitness = ThisView();
    return folders;
}

std::optional<std::string> EnvironmentValue(std::string_view name)
{
    const std::string variable(name);
    const DWORD size = GetEnvironmentVariableA(variable.c_str(), nullptr, 0);
    // 0 means unset (or the call failed).
    if (size == 0)
        return std::nullopt;
    std::string value(size, '\0');
    const DWORD length = GetEnvironmentVariableA(variable.c_str(), value.data(), size);
    // The second call returns the length without the terminator. A result not below size is turned
    // into an empty value.
    value.resize(length < size ? length : 0);
    return value;
}
