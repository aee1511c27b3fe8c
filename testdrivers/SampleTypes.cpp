#include "testdrivers/SampleTypes.h"

#include <iterator>

namespace {

// Unknown and rare codes, one per channel in turn.
const ASIOSampleType OddTypes[] = {32, -1, 7, 27, 0};

constexpr ASIOSampleType Float32LSB = 19;

// Every PCM type, little-endian ones first, then their big-endian twins; a
// channel past them is DSD 1-bit (32), which the engine does not stream.
const ASIOSampleType PcmTypes[] = {16, 17, 18, 19, 20, 24, 25, 26, 27,
                                  0,  1,  2,  3,  4,  8,  9,  10, 11};
constexpr ASIOSampleType Dsd1BitLSB = 32;

}  // namespace

ASIOSampleType ChannelSampleType(const Profile& profile, int32_t channel)
{
    switch (profile.channelStyle) {
    case ChannelStyle::Odd:
        return OddTypes[static_cast<uint32_t>(channel) % 5];
    case ChannelStyle::Hostile:
        return Float32LSB;
    case ChannelStyle::EveryType:
        return channel >= 0 && channel < static_cast<int32_t>(std::size(PcmTypes))
                   ? PcmTypes[channel]
                   : Dsd1BitLSB;
    default:
        return profile.sampleType;
    }
}

int32_t SampleBytes(ASIOSampleType type)
{
    switch (type) {
    case 0:    // Int16MSB
    case 16:   // Int16LSB
        return 2;
    case 1:    // Int24MSB
    case 17:   // Int24LSB
        return 3;
    case 2:    // Int32MSB
    case 3:    // Float32MSB
    case 8:    // Int32MSB16 ... Int32MSB24
    case 9:
    case 10:
    case 11:
    case 18:   // Int32LSB
    case 19:   // Float32LSB
    case 24:   // Int32LSB16 ... Int32LSB24
    case 25:
    case 26:
    case 27:
        return 4;
    case 4:    // Float64MSB
    case 20:   // Float64LSB
        return 8;
    default:
        return 0;
    }
}
