#include "asiohost/win/RegistryKey.h"

#include <algorithm>
#include <vector>

RegistryKey::RegistryKey(HKEY parent, const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS)
        key_.reset(key);
}

std::vector<std::string> RegistryKey::subkeyNames() const
{
    std::vector<std::string> names;
    if (!isOpen())
        return names;
    // Key names are at most 255 characters; grow anyway if a registry says otherwise.
    std::vector<char> buffer(256);
    for (DWORD index = 0;;) {
        DWORD length = static_cast<DWORD>(buffer.size());
        const LONG rc = RegEnumKeyExA(get(), index, buffer.data(), &length, nullptr, nullptr,
                                      nullptr, nullptr);
        if (rc == ERROR_MORE_DATA && buffer.size() < 65536) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != ERROR_SUCCESS)
            break;
        names.emplace_back(buffer.data(), std::min<size_t>(length, buffer.size()));
        ++index;
    }
    return names;
}

std::optional<std::string> RegistryKey::stringValue(const std::string& name) const
{
    if (!isOpen())
        return std::nullopt;
    const char* valueName = name.empty() ? nullptr : name.c_str();
    std::vector<BYTE> buffer(256);
    for (;;) {
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(buffer.size());
        const LONG rc = RegQueryValueExA(get(), valueName, nullptr, &type, buffer.data(), &size);
        if (rc == ERROR_MORE_DATA) {
            // The size asked for may change between calls; keep asking until it fits.
            buffer.resize(std::max<size_t>(size + 1, buffer.size() * 2));
            continue;
        }
        if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
            return std::nullopt;
        // Stored text need not end in a NUL; take what is there, up to the first one.
        const size_t length = std::min<size_t>(size, buffer.size());
        std::string text(reinterpret_cast<const char*>(buffer.data()), length);
        if (const size_t nul = text.find('\0'); nul != std::string::npos)
            text.resize(nul);
        return text;
    }
}
