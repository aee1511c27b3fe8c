/*
 * Defines the shared check record and the nine rates each check probes.
 */
#include "devicecheck/DeviceInfo.h"

DeviceInfo TheDevice{};

const double ProbeRates[ProbeRateCount] = {
    11025.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0,
};
