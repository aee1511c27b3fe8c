// The installed-driver list of this machine: the real registry and COM.

#include "devicecheck/asiodrivers.h"

#include <memory>

#include "asiohost/win/ComDriverFactory.h"
#include "asiohost/win/WinRegistry.h"

AsioDrivers::AsioDrivers() : AsioDrivers(WinRegistry{}, std::make_unique<ComDriverFactory>()) {}
