// Lists the installed drivers and runs a check and a panel cycle on each,
// writing what a user of the window would see into <output dir>:
//   names64.txt, names32.txt, names256.txt  one name per driver, fetched with that size
//   <key>.txt                               per driver: results, error text, report
// Marks the end of every cycle in the test drivers' log (KESTROVA_DRIVER_LOG)
// so that a test can see that each cycle left no driver behind.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "forms/TStrings.h"
#include "inspect/Cycles.h"
#include "inspect/DeviceInfo.h"
#include "inspect/Report.h"
#include "inspect/asiodrivers.h"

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

    const bool panel = OpenDriverPanel(index);
    markDriverLog(key + " panel done");
    out << "OpenDriverPanel = " << (panel ? "true" : "false") << "\n";
    errorMessage();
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
