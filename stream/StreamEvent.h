#pragma once
// What one callback or message from a running driver showed the host: a
// fixed-size, trivially copyable record, so that a callback can hand it to
// the event ring without allocating.

#include <cstdint>
#include <type_traits>

#include "asiohost/AsioStreamRecords.h"

enum class CallbackKind : uint8_t {
    BufferSwitch,
    BufferSwitchTimeInfo,
    AsioMessage,
    SampleRateDidChange,
};

// Where the host was when the callback came.
enum class HostPhase : uint8_t {
    BeforeStart,  // start not called yet (e.g. inside createBuffers)
    Starting,     // start called, not returned
    Running,      // start returned, stop not called
    Stopping,     // stop called, not returned
    Stopped,      // stop returned
};

// A 64-bit value as drivers write it: high word first. Kept as written, so
// that halves written the wrong way round can be recognised.
struct HiLo {
    uint32_t hi = 0;
    uint32_t lo = 0;
};

inline uint64_t Joined(HiLo value)
{
    return (uint64_t{value.hi} << 32) | value.lo;
}

inline uint64_t JoinedSwapped(HiLo value)
{
    return (uint64_t{value.lo} << 32) | value.hi;
}

// The first 64 bytes of the time record a time-info callback gets: what a
// driver must fill.
struct TimeInfoFields {
    double speed = 0;
    HiLo systemTime;      // nanoseconds on the timeGetTime clock
    HiLo samplePosition;  // frames since start
    double sampleRate = 0;
    uint32_t flags = 0;
};

struct StreamEvent {
    int64_t hostNanos = 0;  // the runner's monotonic clock at entry
    uint32_t threadId = 0;
    uint32_t droppedBefore = 0;  // set by the ring: events it had dropped when this one went in
    CallbackKind kind = CallbackKind::BufferSwitch;
    HostPhase phase = HostPhase::BeforeStart;

    // Buffer switches (both variants).
    int32_t index = 0;
    int32_t directProcess = 0;

    // asioMessage: what was asked and what we answered.
    int32_t selector = 0;
    int32_t value = 0;
    int32_t answer = 0;

    double rate = 0;  // sampleRateDidChange

    TimeInfoFields time;  // bufferSwitchTimeInfo
};

static_assert(std::is_trivially_copyable_v<StreamEvent>);

// The events that matter which a full ring dropped, kept apart so that
// none is lost: reset requests (any phase) and rate changes while running.
struct LostEvents {
    uint64_t resets = 0;
    int64_t firstResetNanos = 0;  // of the first dropped one
    uint64_t rateChanges = 0;
    int64_t lastRateNanos = 0;  // of the last dropped one
    double lastRate = 0;
};
static_assert(sizeof(TimeInfoFields) == 40);

inline bool IsBufferSwitch(const StreamEvent& event)
{
    return event.kind == CallbackKind::BufferSwitch || event.kind == CallbackKind::BufferSwitchTimeInfo;
}
