#pragma once
// kestrova-cli on Windows: the console and the installed drivers here, the
// other layers' Windows sides beside them.

#include "cli/System.h"
#include "doctor/win/RegistryViews.h"
#include "doctor/win/WinInstallation.h"
#include "isolation/win/WinIsolation.h"
#include "stream/win/WinStreamHost.h"

class WinConsole : public Console {
public:
    int bitness() const override { return ThisView(); }
    std::string toUtf8(std::string_view ansi) override;
    std::string systemText(uint32_t code) override;
    void out(std::string_view text) override;
    void err(std::string_view text) override;
    bool writeFile(const std::string& path, std::string_view bytes) override;
    std::optional<std::string> readFile(const std::string& path) override;
    std::string computerName() override;
};

// The real registry's driver list, through COM, every driver recorded.
class WinDrivers : public DriverSource {
public:
    void prepare() override;
    std::unique_ptr<AsioDrivers> driverList(Recorder& recorder) override;
    std::string server(const std::string& clsid) override;
};

class WinSystem {
public:
    System& system() { return system_; }

private:
    WinConsole console_;
    WinDrivers drivers_;
    WinIsolation isolation_;
    WinInstallation installation_;
    WinStreamHost streamHost_;
    // The report page in the 64-bit build only: the 32-bit one would pass its
    // size budget with it (docs/cli.md). Its JSON renders with the other's `report`.
    System system_{console_, drivers_, isolation_, installation_, streamHost_,
                   sizeof(void*) == 8 ? &ReportPage : nullptr};
};
