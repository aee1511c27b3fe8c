#pragma once
// The installed-driver registrations, read from this machine's registry. A
// 32-bit process sees the 32-bit view (WOW6432Node) by itself.

#include "asiohost/RegistryReader.h"

class WinRegistry : public RegistryReader {
public:
    std::vector<std::string> asioKeys() const override;
    std::optional<std::string> asioValue(const std::string& key,
                                         const std::string& value) const override;
    bool hasInprocServer(const std::string& clsid) const override;
};
