#pragma once
// The records a host hands a driver to stream with: the buffer-info array
// and the callbacks of createBuffers, and the time record the time-info
// callback gets. Same layout as the driver's side on both ABIs; the test
// drivers declare their own, so that a layout fault on either side shows.

#include <cstddef>
#include <cstdint>

#include "devicecheck/asio.h"

// The callbacks are plain C functions: cdecl on x86, the one convention on x64.
#if defined(__i386__)
#define ASIO_CALLBACK __attribute__((cdecl))
#else
#define ASIO_CALLBACK
#endif

// One per channel: what the host asks for, and the two halves the driver fills in.
struct AsioBufferInfo {
    ASIOBool isInput;
    int32_t channelNum;
    void* buffers[2];
};

// A 64-bit value as two 32-bit words, the high one first.
struct AsioHiLo {
    uint32_t hi;
    uint32_t lo;
};

struct AsioTimeRecord {
    int32_t reserved[4];
    double speed;
    AsioHiLo systemTime;      // nanoseconds on the timeGetTime clock
    AsioHiLo samplePosition;  // frames since start
    double sampleRate;
    uint32_t flags;
    char reserved2[12];
    double timeCodeSpeed;
    AsioHiLo timeCodeSamples;
    uint32_t timeCodeFlags;
    char timeCodeReserved[64];
};

struct AsioCallbacks {
    void(ASIO_CALLBACK* bufferSwitch)(int32_t index, ASIOBool directProcess);
    void(ASIO_CALLBACK* sampleRateDidChange)(double rate);
    int32_t(ASIO_CALLBACK* asioMessage)(int32_t selector, int32_t value, void* message, double* opt);
    AsioTimeRecord*(ASIO_CALLBACK* bufferSwitchTimeInfo)(AsioTimeRecord* time, int32_t index,
                                                         ASIOBool directProcess);
};

// The asioMessage selectors a host answers.
enum : int32_t {
    MessageSelectorSupported = 1,  // is the selector in `value` supported?
    MessageEngineVersion = 2,
    MessageResetRequest = 3,
    MessageBufferSizeChange = 4,
    MessageResyncRequest = 5,
    MessageLatenciesChanged = 6,
    MessageSupportsTimeInfo = 7,
    MessageSupportsTimeCode = 8,
    MessageOverload = 15,
};

// Time record flags.
enum : uint32_t {
    TimeInfoSystemTimeValid = 0x1,
    TimeInfoSamplePositionValid = 0x2,
    TimeInfoSampleRateValid = 0x4,
    TimeInfoSpeedValid = 0x8,
    TimeInfoSampleRateChanged = 0x10,
    TimeInfoClockSourceChanged = 0x20,
};

static_assert(offsetof(AsioBufferInfo, buffers) == 8);
static_assert(sizeof(AsioBufferInfo) == (sizeof(void*) == 8 ? 24 : 16));
static_assert(sizeof(AsioCallbacks) == 4 * sizeof(void*));
static_assert(sizeof(AsioTimeRecord) == 152 && alignof(AsioTimeRecord) == 8);
static_assert(offsetof(AsioTimeRecord, speed) == 16 && offsetof(AsioTimeRecord, systemTime) == 24);
static_assert(offsetof(AsioTimeRecord, samplePosition) == 32 && offsetof(AsioTimeRecord, sampleRate) == 40);
static_assert(offsetof(AsioTimeRecord, flags) == 48 && offsetof(AsioTimeRecord, timeCodeSpeed) == 64);
