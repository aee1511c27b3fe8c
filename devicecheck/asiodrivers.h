#pragma once
// The installed-driver list and driver manager of our host library, and its
// one global instance. Implemented in asiohost/.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct IAsioDriver;
class RegistryReader;
class DriverFactory;

// The name the list shows for a driver: its description up to the first NUL,
// else its key name; at most 127 characters.
std::string ListedName(const std::optional<std::string>& description, const std::string& key);

// A name as asioGetDriverName leaves it in a buffer of `size` bytes.
std::string FetchedName(const std::string& name, size_t size);

class AsioDrivers {
public:
    // Reads the installed-driver registrations of this machine (Windows only).
    AsioDrivers();
    // Reads them through `registry`; `factory` instantiates the drivers.
    AsioDrivers(const RegistryReader& registry, std::unique_ptr<DriverFactory> factory);
    ~AsioDrivers();
    AsioDrivers(const AsioDrivers&) = delete;
    AsioDrivers& operator=(const AsioDrivers&) = delete;

    int asioGetNumDev() const;
    // Writes the name of driver `index` as NUL-terminated text into `buffer`
    // of `size` bytes: whole when shorter than `size` characters, else its
    // first size-4 characters and "...". ASE_OK, or ASE_NotPresent for an
    // index outside the list (buffer untouched).
    int32_t asioGetDriverName(int index, char* buffer, int size) const;
    // Releases the current driver instance, if there is one.
    void removeCurrentDriver();

    // Host-library internals used by loadAsioDriver.
    bool loadDriver(const char* name);
    IAsioDriver* currentDriver() const { return current_; }

    struct Entry {
        std::string key;    // subkey name under software\asio
        std::string clsid;  // as registered
        std::string name;   // description or key name, at most 127 characters
    };
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
    std::unique_ptr<DriverFactory> factory_;
    IAsioDriver* current_ = nullptr;
};

// The instance that loadAsioDriver and ASIOExit work on; installed by its owner.
extern AsioDrivers* asioDrivers;

// Makes the first listed driver whose name, fetched with size 32, equals
// `name` the current driver. False when none matches, instantiation fails or
// there is no global instance.
bool loadAsioDriver(const char* name);
