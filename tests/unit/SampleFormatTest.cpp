/*
 * Checks the conversion between float samples and each ASIO integer and float sample type.
 * FormatOf picks a SampleFormat for a type code, BytesPerSample sizes one sample, and
 * WriteSamples, ReadSamples and WriteSilence move samples between float arrays and raw buffers.
 * Each big-endian code is its little-endian code minus 16, so the tests pair them and expect the
 * same bytes reversed. The helpers call Format, which assumes a code that FormatOf accepts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "loopback/SampleFormat.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The 18 codes FormatOf must accept: 0 to 4 and 8 to 11 in big-endian order, and the same plus 16
// in little-endian order.
const int32_t PcmTypes[] = {0, 1, 2, 3, 4, 8, 9, 10, 11, 16, 17, 18, 19, 20, 24, 25, 26, 27};

// Significant bits of an integer type, 0 for a float type.
int DataBits(int32_t type)
{
    // Masking with 15 maps each little-endian code onto its big-endian twin, so 26 gives 10 and 20
    // bits; the default case covers 11 and 27.
    switch (type & 15) {
    case 0: return 16;
    case 1: return 24;
    case 2: return 32;
    case 3: case 4: return 0;
    case 8: return 16;
    case 9: return 18;
    case 10: return 20;
    default: return 24;
    }
}

SampleFormat Format(int32_t type)
{
    // Dereferences the optional without a check, so it suits only codes in PcmTypes.
    return *FormatOf(type);
}

Bytes Written(int32_t type, float value)
{
    // Filled with 0xcc so any byte the writer skips stays visible in the comparison.
    Bytes bytes(BytesPerSample(Format(type)), 0xcc);
    WriteSamples(Format(type), bytes.data(), &value, 1);
    return bytes;
}

float Read(int32_t type, const Bytes& bytes)
{
    // Starts at -99, so a read that stores nothing cannot pass.
    float value = -99;
    ReadSamples(Format(type), bytes.data(), &value, 1);
    return value;
}

TEST(SampleFormatTest, EveryPcmTypeAndNothingElseIsConvertible)
{
    const std::vector<int32_t> pcm(std::begin(PcmTypes), std::end(PcmTypes));
    for (int32_t type = -3; type <= 64; ++type) {
        const bool expected = std::find(pcm.begin(), pcm.end(), type) != pcm.end();
        EXPECT_EQ(FormatOf(type).has_value(), expected) << type;
    }
    for (int32_t dsd : {32, 33, 40, INT32_MIN, INT32_MAX})
        EXPECT_FALSE(FormatOf(dsd)) << dsd;
}

TEST(SampleFormatTest, BytesPerSample)
{
    // Packed 24-bit types take 3 bytes, the types that hold fewer bits in 32 take 4, and float64
    // takes 8.
    const std::pair<int32_t, size_t> sizes[] = {
        {16, 2}, {17, 3}, {18, 4}, {19, 4}, {20, 8}, {24, 4}, {25, 4}, {26, 4}, {27, 4},
        {0, 2},  {1, 3},  {2, 4},  {3, 4},  {4, 8},  {8, 4},  {9, 4},  {10, 4}, {11, 4},
    };
    for (const auto& [type, size] : sizes)
        EXPECT_EQ(BytesPerSample(Format(type)), size) << type;
}

// Hand-written little-endian patterns; the big-endian type of each holds the
// same bytes reversed.
struct Pattern {
    int32_t lsbType;
    float value;
    Bytes lsb;
};

const Pattern Patterns[] = {
    {16, 0.5f, {0x00, 0x40}},
    {16, -1.0f, {0x00, 0x80}},
    {16, -1.0f / 32768, {0xff, 0xff}},
    {17, 0.5f, {0x00, 0x00, 0x40}},
    {17, -1.0f, {0x00, 0x00, 0x80}},
    {17, -1.0f / 32768, {0x00, 0xff, 0xff}},
    {18, 0.5f, {0x00, 0x00, 0x00, 0x40}},
    {18, -1.0f, {0x00, 0x00, 0x00, 0x80}},
    {18, -1.0f / 32768, {0x00, 0x00, 0xff, 0xff}},
    {19, 0.5f, {0x00, 0x00, 0x00, 0x3f}},
    {19, -1.0f, {0x00, 0x00, 0x80, 0xbf}},
    {19, -1.0f / 32768, {0x00, 0x00, 0x00, 0xb8}},
    {20, 0.5f, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xe0, 0x3f}},
    {20, -1.0f, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0xbf}},
    {20, -1.0f / 32768, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xbf}},
    // Containers: right-justified, sign-extended when written.
    {24, 0.5f, {0x00, 0x40, 0x00, 0x00}},
    {24, -1.0f, {0x00, 0x80, 0xff, 0xff}},
    {24, -1.0f / 32768, {0xff, 0xff, 0xff, 0xff}},
    {25, 0.5f, {0x00, 0x00, 0x01, 0x00}},
    {25, -1.0f, {0x00, 0x00, 0xfe, 0xff}},
    {25, -1.0f / 32768, {0xfc, 0xff, 0xff, 0xff}},
    {26, 0.5f, {0x00, 0x00, 0x04, 0x00}},
    {26, -1.0f, {0x00, 0x00, 0xf8, 0xff}},
    {26, -1.0f / 32768, {0xf0, 0xff, 0xff, 0xff}},
    {27, 0.5f, {0x00, 0x00, 0x40, 0x00}},
    {27, -1.0f, {0x00, 0x00, 0x80, 0xff}},
    {27, -1.0f / 32768, {0x00, 0xff, 0xff, 0xff}},
};

TEST(SampleFormatTest, BytesInBothOrders)
{
    for (const Pattern& pattern : Patterns) {
        // For example, 18 pairs with 2. Values are compared exactly, so each pattern value must
        // convert without loss.
        const int32_t msbType = pattern.lsbType - 16;
        const Bytes msb(pattern.lsb.rbegin(), pattern.lsb.rend());
        EXPECT_EQ(Written(pattern.lsbType, pattern.value), pattern.lsb) << pattern.lsbType << " " << pattern.value;
        EXPECT_EQ(Written(msbType, pattern.value), msb) << msbType << " " << pattern.value;
        EXPECT_EQ(Read(pattern.lsbType, pattern.lsb), pattern.value) << pattern.lsbType;
        EXPECT_EQ(Read(msbType, msb), pattern.value) << msbType;
    }
}

TEST(SampleFormatTest, RoundTripWithinHalfAStep)
{
    const std::vector<float> values = {0.0f,   0.25f,  -0.25f,       0.999f,      -1.0f,
                                       0.1f,   -0.7071f, 1.0f / 3,  1e-6f,       -3.3e-5f};
    for (int32_t type : PcmTypes) {
        std::vector<unsigned char> buffer(values.size() * BytesPerSample(Format(type)));
        std::vector<float> back(values.size());
        WriteSamples(Format(type), buffer.data(), values.data(), values.size());
        ReadSamples(Format(type), buffer.data(), back.data(), back.size());
        const int bits = DataBits(type);
        // A float32 int32 sample carries 24 bits of mantissa at most.
        const double step = bits ? std::ldexp(1.0, 1 - bits) : 0.0;
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_LE(std::abs(double{back[i]} - values[i]), std::max(step / 2, std::abs(values[i]) * 6e-8))
                << "type " << type << " value " << values[i];
    }
}

TEST(SampleFormatTest, ClipsToFullScaleAndWritesNaNAsSilence)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float in[] = {2.0f, -2.0f, 1.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(), -1.0f};
    for (int32_t type : PcmTypes) {
        const int bits = DataBits(type);
        // The largest positive value is one step below 1, such as 32767/32768 for 16 bits. So 1.0,
        // 2.0 and +inf clip to it, -2.0 and -inf clip to -1 exactly, and NaN reads back as 0;
        // float types clip to ±1.
        const float top = bits ? static_cast<float>(1 - std::ldexp(1.0, 1 - bits)) : 1.0f;
        const float expected[] = {top, -1.0f, top, top, -1.0f, 0.0f, -1.0f};
        std::vector<unsigned char> buffer(std::size(in) * BytesPerSample(Format(type)));
        float back[std::size(in)];
        WriteSamples(Format(type), buffer.data(), in, std::size(in));
        ReadSamples(Format(type), buffer.data(), back, std::size(in));
        for (size_t i = 0; i < std::size(in); ++i)
            EXPECT_EQ(back[i], expected[i]) << "type " << type << " sample " << i;
    }
}

TEST(SampleFormatTest, RoundsToNearestHalvesAwayFromZero)
{
    const struct {
        int32_t type;
        double steps;  // the value in steps of the type
        int32_t written;
    } cases[] = {
        {16, 100.4, 100},   {16, 100.5, 101},   {16, -100.5, -101}, {16, -100.6, -101},
        {17, 7.49, 7},      {17, -7.5, -8},     {27, 2.5, 3},       {24, -0.4, 0},
    };
    for (const auto& c : cases) {
        const int bits = DataBits(c.type);
        // For example, 100.5 steps of a 16-bit type is 100.5 / 32768, which must be written as
        // 101, while -100.5 gives -101: halves go away from zero.
        const auto value = static_cast<float>(std::ldexp(c.steps, 1 - bits));
        const Bytes bytes = Written(c.type, value);
        int32_t word = 0;
        // Each case is a little-endian type, so bytes join lowest first. Samples of 2 and 3 bytes
        // are then sign-extended from their top bit, while 4-byte containers arrive already
        // sign-extended.
        for (size_t i = 0; i < bytes.size(); ++i)
            word |= static_cast<int32_t>(bytes[i]) << (8 * i);
        if (bytes.size() == 2)
            word = static_cast<int16_t>(word);
        else if (bytes.size() == 3)
            word = (word << 8) >> 8;
        EXPECT_EQ(word, c.written) << c.type << " " << c.steps;
    }
}

TEST(SampleFormatTest, ContainersIgnoreWhatSitsAboveTheirBits)
{
    // Drivers leave the upper bits unsigned, sign-extended or dirty.
    const uint32_t uppers[] = {0x00000000, 0xffffffff, 0xa5a5a5a5, 0x5a5a5a5a};
    for (int32_t type : {8, 9, 10, 11, 24, 25, 26, 27}) {
        const int bits = DataBits(type);
        // The mask covers the data bits, 0xfffff for 20 bits. Everything above is replaced by each
        // upper pattern in turn, so the reader must use the low bits only and take the sign from
        // the top data bit.
        const uint32_t low = (uint32_t{1} << bits) - 1;
        for (float value : {0.5f, -0.5f, -1.0f, 0.25f, -1.0f / 16384}) {
            const Bytes clean = Written(type, value);
            const bool bigEndian = type < 16;
            uint32_t word = 0;
            for (int i = 0; i < 4; ++i)
                word |= uint32_t{clean[bigEndian ? 3 - i : i]} << (8 * i);
            for (uint32_t upper : uppers) {
                const uint32_t dirty = (word & low) | (upper & ~low);
                Bytes bytes(4);
                for (int i = 0; i < 4; ++i)
                    bytes[bigEndian ? 3 - i : i] = static_cast<unsigned char>(dirty >> (8 * i));
                EXPECT_EQ(Read(type, bytes), value) << "type " << type << " upper " << std::hex << upper;
            }
        }
    }
}

TEST(SampleFormatTest, SilenceIsZeroBytesInEveryType)
{
    for (int32_t type : PcmTypes) {
        // One spare byte past five samples must keep its 0x55, so WriteSilence writes exactly five
        // samples. All-zero bytes must also mean silence in the float types.
        Bytes buffer(5 * BytesPerSample(Format(type)) + 1, 0x55);
        WriteSilence(Format(type), buffer.data(), 5);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.end() - 1), Bytes(buffer.size() - 1, 0)) << type;
        EXPECT_EQ(buffer.back(), 0x55) << "past the end, type " << type;
    }
}

} // namespace
