#pragma once
// Everything one check learned about a driver.

#include <cstddef>
#include <cstdint>

#include "devicecheck/asio.h"

constexpr int MaxReportedChannels = 32;

struct DeviceInfo {
    ASIODriverInfo driverInfo;
    int32_t inputChannels;
    int32_t outputChannels;
    ASIOChannelInfo inputInfo[MaxReportedChannels];
    ASIOChannelInfo outputInfo[MaxReportedChannels];
    int32_t minSize;
    int32_t maxSize;
    int32_t preferredSize;
    int32_t granularity;    // -1: buffer sizes go in powers of two
    uint32_t rateMask;      // bit k: ProbeRates[k] accepted
    ASIOSampleRate sampleRate;
    bool postOutput;
    int32_t inputLatency;
    int32_t outputLatency;
};

static_assert(offsetof(DeviceInfo, inputChannels) == sizeof(ASIODriverInfo));
static_assert(offsetof(DeviceInfo, inputInfo) == sizeof(ASIODriverInfo) + 8);
static_assert(offsetof(DeviceInfo, minSize) == offsetof(DeviceInfo, inputInfo) + 64 * 52);
static_assert(offsetof(DeviceInfo, rateMask) == offsetof(DeviceInfo, minSize) + 16);
static_assert(sizeof(DeviceInfo::sampleRate) == 8 && sizeof(DeviceInfo::rateMask) == 4);

// All zero at start; never cleared: each check writes over what it reaches.
extern DeviceInfo TheDevice;

constexpr int ProbeRateCount = 9;
extern const double ProbeRates[ProbeRateCount];
