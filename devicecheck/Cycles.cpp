/*
 * Runs one load, init, act, exit and release cycle on the ASIO driver chosen by index. The act is
 * either the probe that fills TheDevice or the control panel. A file-level flag marks a cycle in
 * progress, so a cycle started while another is open is refused rather than nested; CycleIsOpen
 * answers that flag.
 */
#include "devicecheck/Cycles.h"

#include <algorithm>

#include "devicecheck/asio.h"
#include "devicecheck/asiodrivers.h"

namespace {

bool cycleOpen = false;

class OpenCycle {
public:
    // The guard clears the flag on every return after it is constructed, including the load and
    // init failures.
    OpenCycle() { cycleOpen = true; }
    ~OpenCycle() { cycleOpen = false; }
    OpenCycle(const OpenCycle&) = delete;
    OpenCycle& operator=(const OpenCycle&) = delete;
};

// Load and initialise the driver at `index`, act, exit and release it.
// True when `act` answered 0.
template <typename Act>
bool RunCycle(int index, Act act)
{
    if (index < 0 || cycleOpen || !asioDrivers)
        return false;
    if (index >= asioDrivers->asioGetNumDev())
        return false;

    const OpenCycle open;
    char name[32] = {};
    asioDrivers->asioGetDriverName(index, name, sizeof name);
    if (!loadAsioDriver(name))
        return false;
    // A driver that loaded but failed to initialise is still removed, without ASIOExit.
    if (ASIOInit(&TheDevice.driverInfo) != ASE_OK) {
        asioDrivers->removeCurrentDriver();
        return false;
    }
    const int32_t result = act();
    ASIOExit();
    asioDrivers->removeCurrentDriver();
    return result == 0;
}

void ProbeChannels(ASIOChannelInfo* records, int32_t count, ASIOBool isInput)
{
    // At most MaxReportedChannels records are filled, and a negative count fills none.
    const int32_t asked = std::min(count, static_cast<int32_t>(MaxReportedChannels));
    for (int32_t i = 0; i < asked; ++i) {
        records[i].channel = i;
        records[i].isInput = isInput;
        ASIOGetChannelInfo(&records[i]);
    }
}

} // namespace

// Each failing step returns its own code from -1 to -4 and leaves the later fields untouched. The
// rate mask sets bit k for each ProbeRates[k] the driver accepts.
int32_t ProbeDriver(DeviceInfo& info)
{
    if (ASIOGetChannels(&info.inputChannels, &info.outputChannels) != ASE_OK)
        return -1;
    ProbeChannels(info.inputInfo, info.inputChannels, 1);
    ProbeChannels(info.outputInfo, info.outputChannels, 0);

    if (ASIOGetBufferSize(&info.minSize, &info.maxSize, &info.preferredSize, &info.granularity) !=
        ASE_OK)
        return -2;

    info.rateMask = 0;
    for (int k = 0; k < ProbeRateCount; ++k) {
        if (ASIOCanSampleRate(ProbeRates[k]) == ASE_OK)
            info.rateMask |= 1u << k;
    }

    if (ASIOGetSampleRate(&info.sampleRate) != ASE_OK)
        return -3;
    if (ASIOGetLatencies(&info.inputLatency, &info.outputLatency) != ASE_OK)
        return -4;
    info.postOutput = ASIOOutputReady() == ASE_OK;
    return 0;
}

bool CheckDriver(int index)
{
    return RunCycle(index, [] { return ProbeDriver(TheDevice); });
}

bool OpenDriverPanel(int index)
{
    return RunCycle(index, [] { return ASIOControlPanel(); });
}

bool CycleIsOpen()
{
    return cycleOpen;
}
