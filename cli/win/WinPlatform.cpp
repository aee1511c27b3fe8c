/*
 * Windows implementations of WinPlatform. Most methods forward to the registry, folder,
 * environment, child-process and crash-guard helpers. The console pair writes straight to the C
 * streams, and the text pair wraps the Win32 conversion and message calls. The driver list reads
 * the real registry and wraps the COM driver factory in a RecordingFactory tied to the given
 * recorder.
 */
#include "cli/win/WinPlatform.h"

#include <windows.h>

#include <cstdio>

#include "asiohost/win/ComDriverFactory.h"
#include "asiohost/win/WinRegistry.h"
#include "cli/RecordingFactory.h"
#include "cli/win/ChildProcess.h"
#include "cli/win/CrashGuard.h"
#include "doctor/win/RegistryViews.h"

namespace {

void Write(FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    // Written at once: a crash or hang may end the process without flushing.
    std::fflush(stream);
}

} // namespace

std::unique_ptr<AsioDrivers> WinPlatform::driverList(Recorder& recorder)
{
    return std::make_unique<AsioDrivers>(
        WinRegistry{}, std::make_unique<RecordingFactory>(std::make_unique<ComDriverFactory>(), recorder));
}

std::string WinPlatform::server(const std::string& clsid)
{
    return ReadClass(clsid, ThisView()).server.text;
}

std::string WinPlatform::toUtf8(std::string_view ansi)
{
    // Empty input returns at once, because a length of 0 makes the conversion calls fail.
    if (ansi.empty())
        return "";
    const int size = static_cast<int>(ansi.size());
    // Each conversion takes two passes: the first, with no buffer, answers the size, and the
    // second fills a buffer of that size. ANSI goes to UTF-16 first, then to UTF-8.
    const int wide = MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, nullptr, 0);
    std::wstring text(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, text.data(), wide);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

std::string WinPlatform::systemText(uint32_t code)
{
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and writes its address
    // through the pointer. That is why &text is cast and why the buffer is freed with LocalFree.
    std::string message = length && text ? std::string(text, length) : std::string();
    if (text)
        LocalFree(text);
    return message;
}

RegistrySnapshot WinPlatform::registrations()
{
    return ReadRegistrations();
}

ClassRegistration WinPlatform::classRegistration(const std::string& clsid, int view)
{
    return ReadClass(clsid, view);
}

WindowsFolders WinPlatform::folders()
{
    return ThisWindowsFolders();
}

std::optional<std::string> WinPlatform::environment(std::string_view name)
{
    return EnvironmentValue(name);
}

IsolatedRun WinPlatform::runIsolated(Cycle cycle, int index, double timeoutSeconds)
{
    return RunInChild(cycle, index, timeoutSeconds);
}

void WinPlatform::guarded(const Recorder& recorder, double timeoutSeconds,
                          const std::function<void()>& cycle, std::function<int(const Ending&)> last)
{
    CrashGuard::Run(recorder, timeoutSeconds, cycle, std::move(last));
}

void WinPlatform::out(std::string_view text)
{
    Write(stdout, text);
}

void WinPlatform::err(std::string_view text)
{
    Write(stderr, text);
}
