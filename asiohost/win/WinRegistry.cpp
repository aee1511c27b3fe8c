/*
 * Reads driver registrations under HKEY_LOCAL_MACHINE\software\asio, keeping that key open for the
 * object's lifetime and the last driver subkey opened. A class id counts as installed when its
 * InprocServer32 key under HKEY_CLASSES_ROOT has a default string value.
 */
#include "asiohost/win/WinRegistry.h"

#include "asiohost/win/RegistryKey.h"

namespace {

const char AsioPath[] = "software\\asio";

}  // namespace

WinRegistry::WinRegistry() : asio_(HKEY_LOCAL_MACHINE, AsioPath) {}

std::vector<std::string> WinRegistry::asioKeys() const
{
    return asio_.subkeyNames();
}

std::optional<std::string> WinRegistry::asioValue(const std::string& key,
                                                  const std::string& value) const
{
    // An empty key name, or one with a backslash, is refused before any open.
    if (!IsOneKeyName(key) || !asio_.isOpen())
        return std::nullopt;
    // A new key is opened only when the name changes. A subkey that failed to open is kept as well
    // and answers nullopt.
    if (!lastDriver_ || lastDriver_->first != key)
        lastDriver_.emplace(key, RegistryKey(asio_.get(), key));
    return lastDriver_->second.stringValue(value);
}

bool WinRegistry::hasInprocServer(const std::string& clsid) const
{
    if (!IsOneKeyName(clsid))
        return false;
    // Key names compare without regard to case, so a lowercase class id finds its key.
    const RegistryKey server(HKEY_CLASSES_ROOT, "clsid\\" + clsid + "\\InprocServer32");
    return server.stringValue("").has_value();
}
