/*
 * Windows side of the console and the driver source that WinSystem puts into System. WinConsole
 * flushes stdout and stderr after each write, converts ANSI text to UTF-8, reads and writes whole
 * files through Win32 handles, and names the computer. WinDrivers sets up COM once per thread and
 * builds the driver list from the registry through a recording COM factory.
 */
#include "cli/win/WinSystem.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "asiohost/win/ComDriverFactory.h"
#include "asiohost/win/WinRegistry.h"
#include "handles/win/Handle.h"
#include "recording/RecordingFactory.h"

namespace {

void Write(FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    // Written at once: a crash or hang may end the process without flushing.
    std::fflush(stream);
}

} // namespace

void WinDrivers::prepare()
{
    // COM stays initialised on this thread until it ends; the factory's own
    // CoInitialize then only counts up.
    thread_local std::optional<ComApartment> apartment;
    // The first call on a thread creates the apartment and warms COM up; later calls on that
    // thread return here.
    if (apartment)
        return;
    apartment.emplace();
    // COM's first activation in a process loads and sets up what every later
    // one reuses: let a class of the system's own pay for it.
    IUnknown* table = nullptr;
    // The table is released at once, since only the activation's side effects are wanted; a failed
    // creation is ignored.
    if (SUCCEEDED(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table))) &&
        table)
        table->Release();
}

std::unique_ptr<AsioDrivers> WinDrivers::driverList(Recorder& recorder)
{
    return std::make_unique<AsioDrivers>(
        WinRegistry{}, std::make_unique<RecordingFactory>(std::make_unique<ComDriverFactory>(), recorder));
}

std::string WinDrivers::server(const std::string& clsid)
{
    return ReadClass(clsid, ThisView()).server.text;
}

std::string WinConsole::toUtf8(std::string_view ansi)
{
    if (ansi.empty())
        return "";
    const int size = static_cast<int>(ansi.size());
    const int wide = MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, nullptr, 0);
    std::wstring text(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, text.data(), wide);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

std::string WinConsole::systemText(uint32_t code)
{
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    const LocalMemory owned(text);
    return length && text ? std::string(text, length) : std::string();
}

void WinConsole::out(std::string_view text)
{
    Write(stdout, text);
}

void WinConsole::err(std::string_view text)
{
    Write(stderr, text);
}

bool WinConsole::writeFile(const std::string& path, std::string_view bytes)
{
    // CREATE_ALWAYS truncates an existing file, and share mode 0 keeps others from opening it
    // during the write.
    const UniqueHandle file(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || file.get() == INVALID_HANDLE_VALUE)
        return false;
    for (size_t done = 0; done < bytes.size();) {
        // Writes go in chunks of at most 1 MiB (1 << 20 bytes), since WriteFile takes a DWORD
        // count, so a 3.5 MiB page takes four full writes.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        DWORD wrote = 0;
        if (!WriteFile(file.get(), bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0)
            return false;
        done += wrote;
    }
    return true;
}

std::optional<std::string> WinConsole::readFile(const std::string& path)
{
    // Others may keep the file open for reading or writing while it is read.
    const UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || file.get() == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string text;
    char buffer[65536];
    // The loop ends on a read error or at end of file, where ReadFile answers zero bytes; an error
    // mid-file returns what was read so far.
    for (DWORD got = 0; ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0;) {
        text.append(buffer, got);
        // The size is checked after each append of up to 64 KiB, so any file over 256 MiB gives
        // nullopt.
        if (text.size() > (256u << 20))
            return std::nullopt;  // no document of ours is that big
    }
    return text;
}

std::string WinConsole::computerName()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    // size goes in as the buffer's length and comes back as the name's length without its
    // terminator.
    if (!GetComputerNameA(name, &size))
        return "";
    return toUtf8(std::string_view(name, size));
}
