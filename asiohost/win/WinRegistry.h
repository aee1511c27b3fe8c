#pragma once
// The installed-driver registrations, read from this machine's registry. A
// 32-bit process sees the 32-bit view (WOW6432Node) by itself.

#include <optional>
#include <string>
#include <utility>

#include "asiohost/RegistryReader.h"
#include "asiohost/win/RegistryKey.h"

class WinRegistry : public RegistryReader {
public:
    WinRegistry();

    std::vector<std::string> asioKeys() const override;
    std::optional<std::string> asioValue(const std::string& key,
                                         const std::string& value) const override;
    bool hasInprocServer(const std::string& clsid) const override;

private:
    RegistryKey asio_;
    // The list reads a driver's values one after the other: keep its key open
    // between them, since every open is a round trip under Wine.
    mutable std::optional<std::pair<std::string, RegistryKey>> lastDriver_;
};
