// Check-cycle overhead: CheckDriver cycles on the plain, instant test driver
// against the bare minimum for the same answers: create the COM object, make
// the same driver calls through our interface, release it.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "asiohost/AsioDriverInterface.h"
#include "handles/win/Handle.h"
#include "bench/Timing.h"
#include "devicecheck/Cycles.h"
#include "devicecheck/DeviceInfo.h"
#include "devicecheck/asiodrivers.h"

namespace {

// The registry name the check looks for; if several entries carry it, main keeps the last one's
// index.
const char PlainName[] = "Kestrova Plain";

// Creates the driver with its class id passed as both the class and the interface id, makes the
// same queries CheckDriver is compared against, and fills `info`. It returns true only when
// creation, init and every call whose status is checked succeed; getChannelInfo results are not
// checked.
bool bareCycle(const CLSID& clsid, DeviceInfo& info)
{
    void* object = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, &object)) || !object)
        return false;
    auto* driver = static_cast<IAsioDriver*>(object);
    bool complete = false;
    if (driver->init(nullptr)) {
        driver->getDriverName(info.driverInfo.name);
        info.driverInfo.driverVersion = driver->getDriverVersion();
        complete = driver->getChannels(&info.inputChannels, &info.outputChannels) == ASE_OK;
        // Only the first MaxReportedChannels channels of each direction are queried, so a driver
        // reporting more still fits the arrays; once `complete` is false both loops are skipped.
        for (int32_t i = 0; complete && i < info.inputChannels && i < MaxReportedChannels; ++i) {
            info.inputInfo[i].channel = i;
            info.inputInfo[i].isInput = 1;
            driver->getChannelInfo(&info.inputInfo[i]);
        }
        for (int32_t i = 0; complete && i < info.outputChannels && i < MaxReportedChannels; ++i) {
            info.outputInfo[i].channel = i;
            info.outputInfo[i].isInput = 0;
            driver->getChannelInfo(&info.outputInfo[i]);
        }
        complete = complete && driver->getBufferSize(&info.minSize, &info.maxSize,
                                                     &info.preferredSize,
                                                     &info.granularity) == ASE_OK;
        // Bit k is set when ProbeRates[k] is accepted; if only rates 0 and 2 are accepted, the
        // mask is binary 101, that is 5.
        info.rateMask = 0;
        for (int k = 0; complete && k < ProbeRateCount; ++k)
            if (driver->canSampleRate(ProbeRates[k]) == ASE_OK)
                info.rateMask |= 1u << k;
        complete = complete && driver->getSampleRate(&info.sampleRate) == ASE_OK &&
                   driver->getLatencies(&info.inputLatency, &info.outputLatency) == ASE_OK;
        info.postOutput = complete && driver->outputReady() == ASE_OK;
    }
    // Released on every path once created, including when init fails.
    driver->Release();
    return complete;
}

// Compares field by field. The channel arrays are compared with memcmp over their whole size, so
// unused slots and any padding must hold the same bytes in both records.
bool sameAnswers(const DeviceInfo& a, const DeviceInfo& b)
{
    return std::strcmp(a.driverInfo.name, b.driverInfo.name) == 0 &&
           a.driverInfo.driverVersion == b.driverInfo.driverVersion &&
           a.inputChannels == b.inputChannels && a.outputChannels == b.outputChannels &&
           std::memcmp(a.inputInfo, b.inputInfo, sizeof a.inputInfo) == 0 &&
           std::memcmp(a.outputInfo, b.outputInfo, sizeof a.outputInfo) == 0 &&
           a.minSize == b.minSize && a.maxSize == b.maxSize &&
           a.preferredSize == b.preferredSize && a.granularity == b.granularity &&
           a.rateMask == b.rateMask && a.sampleRate == b.sampleRate &&
           a.inputLatency == b.inputLatency && a.outputLatency == b.outputLatency &&
           a.postOutput == b.postOutput;
}

}  // namespace

int main()
{
    const ComApartment apartment;
    AsioDrivers drivers;
    // CheckDriver and the list code reach the driver list through this global; it is cleared
    // before `drivers` is destroyed at the end of main.
    asioDrivers = &drivers;
    int index = -1;
    for (int i = 0; i < drivers.asioGetNumDev(); ++i)
        if (drivers.entries()[static_cast<size_t>(i)].name == PlainName)
            index = i;
    CLSID clsid{};
    // With a length of -1 the conversion includes the terminator and returns 0 when the text does
    // not fit in 64 wide characters; that case is reported as unregistered.
    wchar_t wide[64];
    if (index < 0 ||
        !MultiByteToWideChar(CP_ACP, 0, drivers.entries()[static_cast<size_t>(index)].clsid.c_str(),
                             -1, wide, 64) ||
        FAILED(CLSIDFromString(wide, &clsid))) {
        std::fprintf(stderr, "\"%s\" is not registered\n", PlainName);
        return 1;
    }

    // Static, so zero-filled on every run, which keeps the memcmp over unused slots in sameAnswers
    // meaningful.
    static DeviceInfo bare{};
    // Both sides must give identical answers before anything is timed, so the two loops measure
    // the same work.
    if (!CheckDriver(index) || !bareCycle(clsid, bare) || !sameAnswers(TheDevice, bare)) {
        std::fprintf(stderr, "the check cycle and the baseline answer differently\n");
        return 1;
    }

    // Blocks of cycles, alternating which side goes first; per-cycle medians.
    const int blocks = 31;
    const int cycles = 100;
    std::vector<double> ours;
    std::vector<double> baseline;
    for (int b = 0; b < blocks; ++b) {
        for (int side = 0; side < 2; ++side) {
            // Even blocks run ours first and odd blocks run the baseline first; for b = 1 and side
            // = 0, (true) == (false) is false, so the baseline goes first.
            const bool oursNow = (side == 0) == (b % 2 == 0);
            const double begin = NowSeconds();
            for (int c = 0; c < cycles; ++c) {
                if (oursNow)
                    CheckDriver(index);
                else
                    bareCycle(clsid, bare);
            }
            (oursNow ? ours : baseline).push_back((NowSeconds() - begin) / cycles);
        }
    }
    // Each side's figure is the median of 31 per-block means over 100 cycles; PrintRow shows it in
    // microseconds.
    PrintRow("check cycle on the plain driver, per cycle", Median(ours), Median(baseline), "us",
             "CoCreateInstance, 21 driver calls, Release");
    asioDrivers = nullptr;
    return 0;
}
