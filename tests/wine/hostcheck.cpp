// Lists the installed drivers and runs a check and a panel cycle on each,
// writing what a user of the window would see into <output dir>:
//   names64.txt, names32.txt, names256.txt  one name per driver, fetched with that size
//   <key>.txt                               per driver: results, error text, report
// A stand-in for the main window ("Kestrova 1.00" with a "&Check" button)
// lets a driver's panel press Check in the middle of a panel cycle.
// Marks the end of every cycle in the test drivers' log (KESTROVA_DRIVER_LOG)
// so that a test can see that each cycle left no driver behind.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <type_traits>

#include "text/TStrings.h"
#include "devicecheck/Cycles.h"
#include "devicecheck/DeviceInfo.h"
#include "devicecheck/Report.h"
#include "devicecheck/asiodrivers.h"

namespace {

void markDriverLog(const std::string& text)
{
    // Let COM offer the DLL for unloading first, so the log shows whether it could go.
    CoFreeUnusedLibraries();
    const char* path = std::getenv("KESTROVA_DRIVER_LOG");
    if (!path || !*path)
        return;
    std::ofstream log(path, std::ios::app | std::ios::binary);
    log << "host " << text << "\n";
}

// What a Check press inside the running panel cycle answered, if there was one.
int panelDriver = -1;
std::string checkDuringPanel;

LRESULT CALLBACK standInProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        const bool checked = CheckDriver(panelDriver);
        checkDuringPanel = std::string("Check during panel = ") + (checked ? "true" : "false");
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

struct WindowDestroyer {
    void operator()(HWND window) const { DestroyWindow(window); }
};
using WindowHandle = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

WindowHandle createStandIn()
{
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = standInProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "KestrovaHostCheck";
    RegisterClassA(&windowClass);
    WindowHandle window(CreateWindowA("KestrovaHostCheck", "Kestrova 1.00", WS_OVERLAPPEDWINDOW, 0, 0,
                                      368, 380, nullptr, nullptr, windowClass.hInstance, nullptr));
    CreateWindowA("BUTTON", "&Check", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 195, 23, 75, 25,
                  window.get(), reinterpret_cast<HMENU>(1), windowClass.hInstance, nullptr);
    return window;
}

std::string fieldText(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

void writeNames(const std::string& directory, int size)
{
    std::ofstream out(directory + "/names" + std::to_string(size) + ".txt", std::ios::binary);
    std::string buffer(static_cast<size_t>(size), '\0');
    for (int i = 0; i < asioDrivers->asioGetNumDev(); ++i) {
        asioDrivers->asioGetDriverName(i, buffer.data(), size);
        out << buffer.c_str() << "\n";
    }
}

// Files are named after the registry key, cut to a length any file system takes.
std::string fileFor(const std::string& directory, const std::string& key)
{
    return directory + "/" + key.substr(0, 40) + ".txt";
}

void checkDriver(const std::string& directory, int index)
{
    const std::string key = asioDrivers->entries()[static_cast<size_t>(index)].key;
    std::ofstream out(fileFor(directory, key), std::ios::binary);
    auto errorMessage = [&] {
        out << "errorMessage = "
            << fieldText(TheDevice.driverInfo.errorMessage, sizeof TheDevice.driverInfo.errorMessage)
            << "\n";
    };

    const bool checked = CheckDriver(index);
    markDriverLog(key + " check done");
    out << "CheckDriver = " << (checked ? "true" : "false") << "\n";
    errorMessage();
    if (checked) {
        TStringList report;
        ShowReport(report);
        for (const std::string& line : report.lines())
            out << line << "\n";
    }

    panelDriver = index;
    checkDuringPanel.clear();
    const bool panel = OpenDriverPanel(index);
    markDriverLog(key + " panel done");
    out << "OpenDriverPanel = " << (panel ? "true" : "false") << "\n";
    errorMessage();
    if (!checkDuringPanel.empty())
        out << checkDuringPanel << "\n";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: hostcheck <output dir>\n");
        return 2;
    }
    const std::string directory = argv[1];
    CreateDirectoryA(directory.c_str(), nullptr);

    const WindowHandle standIn = createStandIn();
    auto* drivers = new AsioDrivers();
    asioDrivers = drivers;
    writeNames(directory, 64);
    writeNames(directory, 32);
    writeNames(directory, 256);
    for (int i = 0; i < drivers->asioGetNumDev(); ++i)
        checkDriver(directory, i);
    // Cycles outside the list touch nothing.
    const bool outside = CheckDriver(-1) || OpenDriverPanel(drivers->asioGetNumDev());
    markDriverLog("outside the list done");
    delete drivers;
    markDriverLog("list destroyed");
    return outside ? 1 : 0;
}
