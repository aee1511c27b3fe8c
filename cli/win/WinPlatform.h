/*
 * Declares the Windows Platform. Its bitness answers ThisView(), and its file probe is a WinFiles
 * member handed out by reference; every other method is defined out of line.
 */
#pragma once
// kestrova-cli on Windows: the real registry and COM, child processes, the console.

#include "cli/Platform.h"
#include "doctor/win/Files.h"
#include "doctor/win/RegistryViews.h"

class WinPlatform : public Platform {
public:
    int bitness() const override { return ThisView(); }
    std::unique_ptr<AsioDrivers> driverList(Recorder& recorder) override;
    std::string server(const std::string& clsid) override;
    std::string toUtf8(std::string_view ansi) override;
    std::string systemText(uint32_t code) override;
    RegistrySnapshot registrations() override;
    ClassRegistration classRegistration(const std::string& clsid, int view) override;
    // The returned reference stays valid only as long as this WinPlatform lives.
    const FileProbe& files() override { return files_; }
    WindowsFolders folders() override;
    std::optional<std::string> environment(std::string_view name) override;
    IsolatedRun runIsolated(Cycle cycle, int index, double timeoutSeconds) override;
    void guarded(const Recorder& recorder, double timeoutSeconds, const std::function<void()>& cycle,
                 std::function<int(const Ending&)> last) override;
    void out(std::string_view text) override;
    void err(std::string_view text) override;

private:
    WinFiles files_;
};
