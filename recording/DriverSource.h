#pragma once
// Where the drivers come from: the installed-driver list, whose every driver
// is recorded as it is created, and the DLL each class names. Windows reads
// the registry and uses COM; the unit tests play both in memory.

#include <memory>
#include <string>

#include "devicecheck/asiodrivers.h"
#include "recording/Recorder.h"

class DriverSource {
public:
    virtual ~DriverSource() = default;

    // Readies this thread for the first driver, so that its create times the
    // driver and not the system's first-time work (on Windows: COM
    // initialised here and its first activation made). Once is enough.
    virtual void prepare() {}
    // The installed-driver list; every driver it creates is recorded by `recorder`.
    virtual std::unique_ptr<AsioDrivers> driverList(Recorder& recorder) = 0;
    // The InprocServer32 default value of a class, as registered ("" if none).
    virtual std::string server(const std::string& clsid) = 0;
};
