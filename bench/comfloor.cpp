// The floor of an isolated check that loads a driver: a console program that
// initialises COM, creates the plain test driver, initialises it, releases
// it and ends; nothing of Kestrova's.

#include <objbase.h>

#include "asiohost/AsioDriverInterface.h"

int main()
{
    // {4B455354-5445-5354-4452-525600000001}: the plain test driver.
    const CLSID plain = {0x4B455354, 0x5445, 0x5354, {0x44, 0x52, 0x52, 0x56, 0, 0, 0, 1}};
    if (FAILED(CoInitialize(nullptr)))
        return 1;
    void* object = nullptr;
    int status = 1;
    if (SUCCEEDED(CoCreateInstance(plain, nullptr, CLSCTX_INPROC_SERVER, plain, &object)) && object) {
        auto* driver = static_cast<IAsioDriver*>(object);
        status = driver->init(nullptr) ? 0 : 1;
        driver->Release();
    }
    CoUninitialize();
    return status;
}
