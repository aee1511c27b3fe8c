/*
 * Checks a host's channel requests against the profile and sums each channel's two aligned halves.
 * It allocates them as one zeroed block and points each record's buffers into it, in order.
 */
#include "testdrivers/ChannelBuffers.h"

#include <limits>
#include <new>

#include "testdrivers/SampleTypes.h"

namespace {

// Each half starts on its own cache line.
constexpr size_t HalfAlignment = 64;

// The frame count times the sample size, rounded up to 64 bytes: 100 frames of 3-byte samples make
// 300 bytes, padded to 320.
size_t halfBytes(const Profile& profile, const BufferInfo& info, int32_t size)
{
    const int32_t sample = SampleBytes(ChannelSampleType(profile, info.channelNum));
    const size_t bytes = static_cast<size_t>(size) * static_cast<size_t>(sample);
    return (bytes + HalfAlignment - 1) / HalfAlignment * HalfAlignment;
}

bool hasChannel(const Profile& profile, const BufferInfo& info)
{
    const int32_t channels = info.isInput ? profile.inputs : profile.outputs;
    return info.channelNum >= 0 && info.channelNum < channels &&
           SampleBytes(ChannelSampleType(profile, info.channelNum)) > 0;
}

}  // namespace

bool OffersBufferSize(const Profile& profile, int32_t size)
{
    if (size < profile.minSize || size > profile.maxSize || size <= 0)
        return false;
    // Sizes step from the minimum: with minimum 64 and granularity 32, 96 is offered and 100 is
    // not. -1 means powers of two, 0 only the preferred size, and any other negative value
    // nothing.
    if (profile.granularity > 0)
        return (size - profile.minSize) % profile.granularity == 0;
    if (profile.granularity == -1)
        return (size & (size - 1)) == 0;
    return profile.granularity == 0 && size == profile.preferredSize;
}

ASIOError ChannelBuffers::create(const Profile& profile, BufferInfo* infos, int32_t count,
                                 int32_t size)
{
    if (profile.channelsResult != ASE_OK)
        return profile.channelsResult;
    if (profile.buffersResult != ASE_OK)
        return profile.buffersResult;
    if (!infos || count <= 0 || !OffersBufferSize(profile, size))
        return ASE_InvalidParameter;
    size_t total = 0;
    for (int32_t k = 0; k < count; ++k) {
        if (!hasChannel(profile, infos[k]))
            return ASE_InvalidParameter;
        const size_t both = 2 * halfBytes(profile, infos[k], size);
        // Keeps the total at most half of size_t's range, so it never wraps.
        if (both > std::numeric_limits<size_t>::max() / 2 - total)
            return ASE_NoMemory;
        total += both;
    }

    std::unique_ptr<std::byte[]> memory(new (std::nothrow) std::byte[total]());
    if (!memory)
        return ASE_NoMemory;
    std::byte* next = memory.get();
    // Records are written only once every check and the allocation have passed.
    for (int32_t k = 0; k < count; ++k) {
        const size_t half = halfBytes(profile, infos[k], size);
        infos[k].buffers[0] = next;
        infos[k].buffers[1] = next + half;
        next += 2 * half;
    }
    memory_ = std::move(memory);
    return ASE_OK;
}
