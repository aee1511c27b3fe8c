#pragma once
// Instantiates registered drivers as in-process COM objects. COM stays
// initialised on the creating thread for the factory's lifetime; its owner
// releases every driver before destroying it.

#include "asiohost/DriverFactory.h"
#include "asiohost/win/ComApartment.h"

class ComDriverFactory : public DriverFactory {
public:
    IAsioDriver* create(const std::string& clsid) override;

private:
    ComApartment apartment_;
};
