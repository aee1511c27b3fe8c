#pragma once
// The doctor's look at this Windows: both registry views, the files, the
// folders and the environment.

#include "doctor/Installation.h"
#include "doctor/win/Files.h"

class WinInstallation : public Installation {
public:
    RegistrySnapshot registrations() override;
    ClassRegistration classRegistration(const std::string& clsid, int view) override;
    const FileProbe& files() override { return files_; }
    WindowsFolders folders() override { return ThisWindowsFolders(); }
    std::optional<std::string> environment(std::string_view name) override { return EnvironmentValue(name); }

private:
    WinFiles files_;
};
