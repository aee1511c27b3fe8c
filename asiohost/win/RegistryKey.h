#pragma once
// An open registry key that closes itself.

#include <windows.h>

#include "handles/win/Handle.h"

#include <optional>
#include <string>
#include <vector>

// A value as stored: its registry type, and its bytes (string types up to
// their first NUL).
struct StoredValue {
    DWORD type = REG_NONE;
    std::string data;
    bool isString() const { return type == REG_SZ || type == REG_EXPAND_SZ; }
};

// A registered name that would make a path reach past one key level names
// no single key.
inline bool IsOneKeyName(const std::string& name)
{
    return !name.empty() && name.find('\\') == std::string::npos;
}

class RegistryKey {
public:
    // Opens `path` under `parent` for reading; check with isOpen(). `view`
    // may ask for KEY_WOW64_32KEY or KEY_WOW64_64KEY.
    RegistryKey(HKEY parent, const std::string& path, REGSAM view = 0);

    bool isOpen() const { return key_ != nullptr; }
    HKEY get() const { return key_.get(); }

    // Names of the direct subkeys, in the registry's enumeration order.
    std::vector<std::string> subkeyNames() const;
    // A REG_SZ or REG_EXPAND_SZ value as stored (no expansion), cut at its
    // first NUL; nullopt when absent or of another type. An empty `name`
    // reads the default value.
    std::optional<std::string> stringValue(const std::string& name) const;
    // Any value with its type; nullopt when absent.
    std::optional<StoredValue> storedValue(const std::string& name) const;

private:
    RegistryKeyHandle key_;
};
