#pragma once
// Instantiates registered drivers as in-process COM objects. COM is
// initialised on the creating thread with the first driver (start-up does not
// wait for it) and stays so for the factory's lifetime; its owner releases
// every driver before destroying it.

#include <optional>

#include "asiohost/DriverFactory.h"
#include "handles/win/Handle.h"

class ComDriverFactory : public DriverFactory {
public:
    IAsioDriver* create(const std::string& clsid) override;
    int32_t lastFailure() const override { return lastFailure_; }

private:
    std::optional<ComApartment> apartment_;
    HRESULT lastFailure_ = S_OK;
};
