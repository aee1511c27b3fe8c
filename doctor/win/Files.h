#pragma once
// The doctor's view of this machine's files and folders.

#include "doctor/ServerPath.h"
#include "doctor/Snapshot.h"

class WinFiles : public FileProbe {
public:
    FileLook look(const std::string& path) const override;
};

WindowsFolders ThisWindowsFolders();
std::optional<std::string> EnvironmentValue(std::string_view name);
