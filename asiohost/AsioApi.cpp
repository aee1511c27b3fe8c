// The ASIO API functions: each talks to the driver that loadAsioDriver made
// current, through a scratch buffer wherever the driver writes text or records.

#include <cstring>
#include <utility>

#include "asiohost/AsioDriverInterface.h"
#include "asiohost/ScratchBuffer.h"
#include "devicecheck/asio.h"
#include "devicecheck/asiodrivers.h"

namespace {

// The driver the API talks to: loaded and not forgotten. Always the list's
// current driver or nullptr.
IAsioDriver* theAsioDriver = nullptr;

// The cached pointer is checked against the list on every call: if the list is gone, or its
// current driver has been released or replaced, the cache is cleared, so no call reaches an
// instance the list no longer holds.
IAsioDriver* Driver()
{
    if (theAsioDriver && (!asioDrivers || asioDrivers->currentDriver() != theAsioDriver))
        theAsioDriver = nullptr; // released behind our back
    return theAsioDriver;
}

template <size_t N>
void SetText(char (&field)[N], const char* text)
{
    // The whole field is zeroed first and at most N - 1 characters are copied, so the text always
    // ends in a NUL. For example, a 32-byte field keeps at most 31 characters.
    std::memset(field, 0, N);
    std::strncpy(field, text, N - 1);
}

} // namespace

bool loadAsioDriver(const char* name)
{
    // The cache is cleared before anything can fail, so a failed load never leaves an earlier
    // driver reachable through this module.
    theAsioDriver = nullptr;
    if (!asioDrivers || name == nullptr || !asioDrivers->loadDriver(name))
        return false;
    theAsioDriver = asioDrivers->currentDriver();
    return true;
}

ASIOError ASIOInit(ASIODriverInfo* info)
{
    // The version and name are set before the driver check, so the caller gets defined values even
    // when ASE_NotPresent is returned.
    info->driverVersion = 0;
    SetText(info->name, "No ASIO Driver");
    IAsioDriver* driver = Driver();
    if (!driver)
        return ASE_NotPresent;

    if (!driver->init(info->sysRef)) {
        ScratchBuffer message(info->errorMessage);
        driver->getErrorMessage(message.field());
        message.copyTo(info->errorMessage);
        // Only this module's pointer is dropped. The instance stays with the list until its next
        // loadDriver or its destruction, since ASIOExit releases only what Driver() still returns.
        theAsioDriver = nullptr; // the list still holds the instance
        return ASE_NotPresent;
    }
    ScratchBuffer name(info->name);
    driver->getDriverName(name.field());
    name.copyTo(info->name);
    info->driverVersion = driver->getDriverVersion();
    // The placeholder error text is written only on success. After a failed init, errorMessage
    // holds what the driver wrote.
    SetText(info->errorMessage, "No ASIO Driver Error");
    return ASE_OK;
}

ASIOError ASIOExit()
{
    if (Driver())
        asioDrivers->removeCurrentDriver();
    theAsioDriver = nullptr;
    return ASE_OK;
}

ASIOError ASIOGetChannels(int32_t* numInputChannels, int32_t* numOutputChannels)
{
    IAsioDriver* driver = Driver();
    return driver ? driver->getChannels(numInputChannels, numOutputChannels) : ASE_NotPresent;
}

ASIOError ASIOGetChannelInfo(ASIOChannelInfo* info)
{
    IAsioDriver* driver = Driver();
    if (!driver)
        return ASE_NotPresent;
    // The record goes to the driver as a copy that starts with the caller's contents, so fields
    // the caller set reach the driver. Only sizeof(ASIOChannelInfo) bytes are copied back,
    // whatever the driver wrote beyond them.
    ScratchBuffer record(*info);
    const ASIOError result = driver->getChannelInfo(&record.field());
    record.copyTo(*info);
    return result;
}

ASIOError ASIOGetBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                            int32_t* granularity)
{
    IAsioDriver* driver = Driver();
    return driver ? driver->getBufferSize(minSize, maxSize, preferredSize, granularity)
                  : ASE_NotPresent;
}

ASIOError ASIOCanSampleRate(ASIOSampleRate sampleRate)
{
    IAsioDriver* driver = Driver();
    return driver ? driver->canSampleRate(sampleRate) : ASE_NotPresent;
}

ASIOError ASIOGetSampleRate(ASIOSampleRate* currentRate)
{
    IAsioDriver* driver = Driver();
    return driver ? driver->getSampleRate(currentRate) : ASE_NotPresent;
}

ASIOError ASIOGetLatencies(int32_t* inputLatency, int32_t* outputLatency)
{
    IAsioDriver* driver = Driver();
    return driver ? driver->getLatencies(inputLatency, outputLatency) : ASE_NotPresent;
}

ASIOError ASIOOutputReady()
{
    IAsioDriver* driver = Driver();
    return driver ? driver->outputReady() : ASE_NotPresent;
}

ASIOError ASIOControlPanel()
{
    IAsioDriver* driver = Driver();
    return driver ? driver->controlPanel() : ASE_NotPresent;
}
