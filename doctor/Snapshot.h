#pragma once
// A picture of the driver registrations of every registry view this Windows
// has, as the doctor reads them, and of the files they name.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A registry value as stored.
struct RegText {
    enum class Kind { Absent, String, Expandable, Other };
    Kind kind = Kind::Absent;
    std::string text;    // strings up to their first NUL
    uint32_t type = 0;   // the registry type, for Other

    bool isString() const { return kind == Kind::String || kind == Kind::Expandable; }
};

// A class key under CLSID, in the same view as the registration naming it.
struct ClassRegistration {
    bool exists = false;
    bool hasInprocKey = false;  // its InprocServer32 subkey
    RegText server;             // InprocServer32's default value
    RegText threadingModel;
};

// One subkey of SOFTWARE\ASIO in one view.
struct DriverRegistration {
    int view = 64;  // 32 or 64
    std::string key;
    RegText clsid;
    RegText description;
    ClassRegistration cls;  // read when `clsid` is a string that can name a key
};

struct RegistrySnapshot {
    std::vector<int> views;  // this Windows's views: {64, 32}, or {32}
    std::vector<DriverRegistration> drivers;  // each view's in its enumeration order
};

// What the doctor can see of a file.
struct FileLook {
    bool exists = false;
    std::optional<std::vector<uint8_t>> head;  // its first bytes, if it could be read
};

class FileProbe {
public:
    virtual ~FileProbe() = default;
    virtual FileLook look(const std::string& path) const = 0;
};
