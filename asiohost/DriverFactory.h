#pragma once
// Instantiates a registered driver class. Windows uses COM
// (win/ComDriverFactory.*); tests supply scripted drivers.

#include <string>

struct IAsioDriver;

class DriverFactory {
public:
    virtual ~DriverFactory() = default;
    // A new instance with one reference held by the caller (given back with
    // Release()), or nullptr when the class cannot be instantiated.
    virtual IAsioDriver* create(const std::string& clsid) = 0;
};
