/*
 * Builds the installed-driver list from a RegistryReader and makes drivers through a
 * DriverFactory, holding at most one instance at a time. The constructor keeps each registry key
 * whose clsid value has no backslash and has an in-process server, named by its description or
 * else its key. Names are handed out by index, cut to the caller's buffer. loadDriver matches them
 * at 32 bytes and holds the new instance's reference in current_ until removeCurrentDriver or the
 * destructor releases it.
 */
#include "devicecheck/asiodrivers.h"

#include <cstring>
#include <utility>

#include "asiohost/AsioDriverInterface.h"
#include "asiohost/DriverFactory.h"
#include "asiohost/RegistryReader.h"

AsioDrivers* asioDrivers = nullptr;

std::string ListedName(const std::optional<std::string>& description, const std::string& key)
{
    constexpr size_t MaxNameLength = 127;
    // A registered text is read up to its first NUL.
    std::string name = description ? description->substr(0, description->find('\0')) : key;
    if (name.size() > MaxNameLength)
        name.resize(MaxNameLength);
    return name;
}

std::string FetchedName(const std::string& name, size_t size)
{
    // The result always fits with its NUL. For example, a 40-character name with size 32 becomes
    // 28 characters plus "...", 31 in all. A 31-character name fits unchanged, and any size below
    // 4 gives an empty name.
    if (name.size() < size)
        return name;
    if (size >= 4)
        return name.substr(0, size - 4) + "...";
    return std::string(); // no room for the cut mark
}

AsioDrivers::AsioDrivers(const RegistryReader& registry, std::unique_ptr<DriverFactory> factory)
    : factory_(std::move(factory))
{
    for (const std::string& key : registry.asioKeys()) {
        std::optional<std::string> clsid = registry.asioValue(key, "clsid");
        // A backslash would make the class id name a key below some other
        // key: such a value names no class.
        if (!clsid || clsid->find('\\') != std::string::npos || !registry.hasInprocServer(*clsid))
            continue;
        entries_.push_back({key, *clsid, ListedName(registry.asioValue(key, "description"), key)});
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
    const std::string name = FetchedName(entries_[static_cast<size_t>(index)].name, static_cast<size_t>(size));
    // The terminating NUL is copied too. FetchedName keeps the name shorter than size, so
    // name.size() + 1 bytes never exceed the buffer.
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return ASE_OK;
}

void AsioDrivers::removeCurrentDriver()
{
    if (IAsioDriver* driver = std::exchange(current_, nullptr))
        driver->Release();
}

bool AsioDrivers::loadDriver(const char* name)
{
    // The old driver is released before a new one is created, so a failed load leaves no driver
    // current.
    removeCurrentDriver();
    char listed[32];
    for (int i = 0; i < asioGetNumDev(); ++i) {
        asioGetDriverName(i, listed, sizeof listed);
        // Listed names are fetched into 32 bytes, so a listed name longer than 31 characters
        // matches only its cut form ending in "...".
        if (std::strncmp(listed, name, sizeof listed) != 0)
            continue;
        // Only the first equal name is tried.
        current_ = factory_->create(entries_[static_cast<size_t>(i)].clsid);
        return current_ != nullptr;
    }
    return false;
}
