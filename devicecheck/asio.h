#pragma once
// ASIO types and the ASIO API functions of our host library, as the driver
// check uses them. Implemented in asiohost/.

#include <cstddef>
#include <cstdint>

using ASIOError = int32_t;
using ASIOBool = int32_t;
using ASIOSampleType = int32_t;
using ASIOSampleRate = double;

enum : ASIOError {
    ASE_OK = 0,
    ASE_SUCCESS = 0x3f4847a0,
    ASE_NotPresent = -1000,
    ASE_HWMalfunction = -999,
    ASE_InvalidParameter = -998,
    ASE_InvalidMode = -997,
    ASE_SPNotAdvancing = -996,
    ASE_NoClock = -995,
    ASE_NoMemory = -994,
};

// The code's own name ("ASE_OK", ...), or "unknown" - for diagnostics in tests.
const char* AsioErrorName(ASIOError code);

struct ASIODriverInfo {
    int32_t asioVersion;
    int32_t driverVersion;
    char name[32];
    char errorMessage[124];
    void* sysRef;
};

struct ASIOChannelInfo {
    int32_t channel;
    ASIOBool isInput;
    ASIOBool isActive;
    int32_t channelGroup;
    ASIOSampleType type;
    char name[32];
};

static_assert(sizeof(ASIOChannelInfo) == 52, "driver record: 52 bytes, no padding");
static_assert(offsetof(ASIOChannelInfo, type) == 16 && offsetof(ASIOChannelInfo, name) == 20);
static_assert(offsetof(ASIODriverInfo, name) == 8 && offsetof(ASIODriverInfo, errorMessage) == 40);
static_assert(offsetof(ASIODriverInfo, sysRef) == (sizeof(void*) == 8 ? 168 : 164));
static_assert(sizeof(ASIODriverInfo) == (sizeof(void*) == 8 ? 176 : 168));

// Each works on the driver made current by loadAsioDriver (asiodrivers.h) and
// answers ASE_NotPresent when there is none, except ASIOExit, which always
// answers ASE_OK.
ASIOError ASIOInit(ASIODriverInfo* info);
ASIOError ASIOExit();
ASIOError ASIOGetChannels(int32_t* numInputChannels, int32_t* numOutputChannels);
ASIOError ASIOGetChannelInfo(ASIOChannelInfo* info);
ASIOError ASIOGetBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                            int32_t* granularity);
ASIOError ASIOCanSampleRate(ASIOSampleRate sampleRate);
ASIOError ASIOGetSampleRate(ASIOSampleRate* currentRate);
ASIOError ASIOGetLatencies(int32_t* inputLatency, int32_t* outputLatency);
ASIOError ASIOOutputReady();
ASIOError ASIOControlPanel();
