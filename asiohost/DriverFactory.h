#pragma once
// Instantiates a registered driver class. Windows uses COM
// (win/ComDriverFactory.*); tests supply scripted drivers.

#include <cstdint>
#include <string>

struct IAsioDriver;

class DriverFactory {
public:
    virtual ~DriverFactory() = default;
    // A new instance with one reference held by the caller (given back with
    // Release()), or nullptr when the class cannot be instantiated.
    virtual IAsioDriver* create(const std::string& clsid) = 0;
    // Why the last create() answered nullptr, in the system's terms (an
    // HRESULT on Windows); 0 when it did not fail or nothing more is known.
    virtual int32_t lastFailure() const { return 0; }
};
