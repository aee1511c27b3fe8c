#pragma once
// The records a host and a driver share while streaming, as the driver sees
// them. Declared here on their own, apart from any host's declaration, so
// that a host that lays them out wrongly meets a driver that does not.

#include <cstddef>
#include <cstdint>

#include "devicecheck/asio.h"

#if defined(__i386__)
// The host's callbacks are plain C functions; on x86 that is cdecl.
#define KESTROVA_CDECL __attribute__((cdecl))
#else
#define KESTROVA_CDECL
#endif

// One per channel in the array createBuffers gets; the driver fills `buffers`.
struct BufferInfo {
    int32_t isInput;
    int32_t channelNum;
    void* buffers[2];
};

// 64-bit values cross as two 32-bit words, the high one first.
struct Words64 {
    uint32_t hi;
    uint32_t lo;
};

inline Words64 ToWords(uint64_t value)
{
    return {static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value)};
}

struct TimeRecord {
    int32_t reserved[4];
    double speed;
    Words64 systemTime;      // nanoseconds on the timeGetTime clock
    Words64 samplePosition;  // frames since start
    double sampleRate;
    uint32_t flags;
    char reserved2[12];
    double timeCodeSpeed;
    Words64 timeCodeSamples;
    uint32_t timeCodeFlags;
    char timeCodeReserved[64];
};

enum : uint32_t {
    SystemTimeValid = 0x1,
    SamplePositionValid = 0x2,
    SampleRateValid = 0x4,
};

struct HostCallbacks {
    void(KESTROVA_CDECL* bufferSwitch)(int32_t index, ASIOBool directProcess);
    void(KESTROVA_CDECL* sampleRateDidChange)(double rate);
    int32_t(KESTROVA_CDECL* asioMessage)(int32_t selector, int32_t value, void* message,
                                         double* opt);
    TimeRecord*(KESTROVA_CDECL* bufferSwitchTimeInfo)(TimeRecord* time, int32_t index,
                                                       ASIOBool directProcess);
};

// asioMessage selectors the driver sends.
enum : int32_t {
    SelectorSupported = 1,
    EngineVersion = 2,
    ResetRequest = 3,
    ResyncRequest = 5,
    LatenciesChanged = 6,
    SupportsTimeInfo = 7,
};

static_assert(offsetof(BufferInfo, buffers) == 8);
static_assert(sizeof(BufferInfo) == (sizeof(void*) == 8 ? 24 : 16));
static_assert(sizeof(HostCallbacks) == 4 * sizeof(void*));
static_assert(sizeof(TimeRecord) == 152 && alignof(TimeRecord) == 8);
static_assert(offsetof(TimeRecord, speed) == 16 && offsetof(TimeRecord, systemTime) == 24);
static_assert(offsetof(TimeRecord, samplePosition) == 32 && offsetof(TimeRecord, sampleRate) == 40);
static_assert(offsetof(TimeRecord, flags) == 48 && offsetof(TimeRecord, timeCodeSpeed) == 64);
static_assert(offsetof(TimeRecord, timeCodeSamples) == 72);
static_assert(offsetof(TimeRecord, timeCodeFlags) == 80);
