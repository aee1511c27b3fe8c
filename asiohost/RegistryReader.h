#pragma once
// The registry reads the installed-driver list needs. Windows reads the real
// registry (win/WinRegistry.*); tests use MemoryRegistry.

#include <optional>
#include <string>
#include <vector>

class RegistryReader {
public:
    virtual ~RegistryReader() = default;
    // Subkey names of HKEY_LOCAL_MACHINE\software\asio, in enumeration order.
    virtual std::vector<std::string> asioKeys() const = 0;
    // String value `value` of software\asio\<key>; nullopt when it is absent
    // or not a string.
    virtual std::optional<std::string> asioValue(const std::string& key,
                                                 const std::string& value) const = 0;
    // True when HKEY_CLASSES_ROOT\clsid\<clsid>\InprocServer32 has a default
    // value holding a string; class ids compare without regard to case.
    virtual bool hasInprocServer(const std::string& clsid) const = 0;
};
