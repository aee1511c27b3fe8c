#pragma once
// The two halves of every channel a host asks for in createBuffers: checked
// against the profile, allocated in one block, handed out through the host's
// records.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "testdrivers/Profile.h"
#include "testdrivers/StreamRecords.h"

class ChannelBuffers {
public:
    // ASE_OK with every record's halves filled in, or the refusal, with no
    // record touched: ASE_InvalidParameter for a size the profile does not
    // offer, a channel it does not have or a sample type the engine cannot
    // stream, ASE_NoMemory when the block cannot be had; a profile that
    // refuses its channels or sizes refuses here the same way.
    ASIOError create(const Profile& profile, BufferInfo* infos, int32_t count, int32_t size);
    void release() { memory_.reset(); }
    bool empty() const { return !memory_; }

private:
    std::unique_ptr<std::byte[]> memory_;
};

// True when the profile offers buffers of `size` frames.
bool OffersBufferSize(const Profile& profile, int32_t size);
