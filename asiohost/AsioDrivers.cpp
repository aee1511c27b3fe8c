#include "inspect/asiodrivers.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "asiohost/AsioDriverInterface.h"
#include "asiohost/DriverFactory.h"
#include "asiohost/RegistryReader.h"

AsioDrivers* asioDrivers = nullptr;

namespace {

constexpr size_t MaxNameLength = 127;

// A registered text is read up to its first NUL.
std::string UpToNul(std::string text)
{
    text.resize(std::min(text.find('\0'), text.size()));
    return text;
}

} // namespace

AsioDrivers::AsioDrivers(const RegistryReader& registry, std::unique_ptr<DriverFactory> factory)
    : factory_(std::move(factory))
{
    for (const std::string& key : registry.asioKeys()) {
        std::optional<std::string> clsid = registry.asioValue(key, "clsid");
        // A backslash would make the class id name a key below some other
        // key: such a value names no class.
        if (!clsid || clsid->find('\\') != std::string::npos || !registry.hasInprocServer(*clsid))
            continue;
        std::string name = UpToNul(registry.asioValue(key, "description").value_or(key));
        if (name.size() > MaxNameLength)
            name.resize(MaxNameLength);
        entries_.push_back({key, *clsid, std::move(name)});
    }
}

AsioDrivers::~AsioDrivers()
{
    removeCurrentDriver();
    if (asioDrivers == this)
        asioDrivers = nullptr;
}

int AsioDrivers::asioGetNumDev() const
{
    return static_cast<int>(entries_.size());
}

int32_t AsioDrivers::asioGetDriverName(int index, char* buffer, int size) const
{
    if (index < 0 || index >= asioGetNumDev() || buffer == nullptr || size <= 0)
        return ASE_NotPresent;
    const std::string& name = entries_[static_cast<size_t>(index)].name;
    const size_t room = static_cast<size_t>(size);
    if (name.size() < room) {
        std::memcpy(buffer, name.c_str(), name.size() + 1);
    } else if (room >= 4) {
        std::memcpy(buffer, name.data(), room - 4);
        std::memcpy(buffer + room - 4, "...", 4);
    } else {
        buffer[0] = '\0'; // no room for the cut mark
    }
    return ASE_OK;
}

void AsioDrivers::removeCurrentDriver()
{
    if (IAsioDriver* driver = std::exchange(current_, nullptr))
        driver->Release();
}

bool AsioDrivers::loadDriver(const char* name)
{
    removeCurrentDriver();
    char listed[32];
    for (int i = 0; i < asioGetNumDev(); ++i) {
        asioGetDriverName(i, listed, sizeof listed);
        if (std::strncmp(listed, name, sizeof listed) != 0)
            continue;
        // Only the first equal name is tried.
        current_ = factory_->create(entries_[static_cast<size_t>(i)].clsid);
        return current_ != nullptr;
    }
    return false;
}
