#pragma once
// The sample type of each channel, as getChannelInfo tells it and as the
// buffers are laid out.

#include <cstdint>

#include "testdrivers/Profile.h"

// The type getChannelInfo reports for `channel` of either direction.
ASIOSampleType ChannelSampleType(const Profile& profile, int32_t channel);

// Bytes one sample of `type` takes in a buffer; 0 for a type the engine
// cannot stream (DSD, unknown codes).
int32_t SampleBytes(ASIOSampleType type);
