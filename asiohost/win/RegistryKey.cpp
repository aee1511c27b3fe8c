/*
 * Reads one registry key through the ANSI calls: opens it read-only, lists its direct subkeys and
 * reads values with their type. Each read starts with a 256-byte buffer and grows it and retries
 * when the registry reports more data. A key that failed to open gives an empty list or nullopt
 * rather than an error.
 */
#include "asiohost/win/RegistryKey.h"

#include <algorithm>
#include <vector>

RegistryKey::RegistryKey(HKEY parent, const std::string& path, REGSAM view)
{
    HKEY key = nullptr;
    // On failure the handle stays empty, which isOpen() reports.
    if (RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ | view, &key) == ERROR_SUCCESS)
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
        // The length is reset before each call, since the call overwrites it with the name's
        // length, not counting the NUL.
        DWORD length = static_cast<DWORD>(buffer.size());
        const LONG rc = RegEnumKeyExA(get(), index, buffer.data(), &length, nullptr, nullptr,
                                      nullptr, nullptr);
        // The buffer doubles from 256 up to 65536. Past that, ERROR_MORE_DATA ends the listing
        // like any other error, so later subkeys are not listed.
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
    std::optional<StoredValue> value = storedValue(name);
    if (!value || !value->isString())
        return std::nullopt;
    return std::move(value->data);
}

std::optional<StoredValue> RegistryKey::storedValue(const std::string& name) const
{
    if (!isOpen())
        return std::nullopt;
    // A null name makes RegQueryValueExA read the key's default value.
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
        if (rc != ERROR_SUCCESS)
            return std::nullopt;
        StoredValue value;
        value.type = type;
        // The smaller of the two is taken, so the copy never reads past the buffer whatever size
        // the call reported.
        const size_t length = std::min<size_t>(size, buffer.size());
        value.data.assign(reinterpret_cast<const char*>(buffer.data()), length);
        // Stored text need not end in a NUL; take what is there, up to the first one.
        if (const size_t nul = value.data.find('\0'); value.isString() && nul != std::string::npos)
            value.data.resize(nul);
        return value;
    }
}
