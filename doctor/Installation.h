#pragma once
// What the doctor reads of this Windows: the driver registrations of every
// registry view, one class as programs of a view see it, the files they
// name, the system's folders and environment. doctor/win/ reads the real
// ones; the unit tests keep them in memory.

#include <optional>
#include <string>
#include <string_view>

#include "doctor/ServerPath.h"
#include "doctor/Snapshot.h"

class Installation {
public:
    virtual ~Installation() = default;

    virtual RegistrySnapshot registrations() = 0;
    virtual ClassRegistration classRegistration(const std::string& clsid, int view) = 0;
    virtual const FileProbe& files() = 0;
    virtual WindowsFolders folders() = 0;
    virtual std::optional<std::string> environment(std::string_view name) = 0;
};
