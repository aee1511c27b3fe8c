/*
 * Converts float samples to and from the byte layouts of a driver's buffers. Each public call
 * decodes the format code once into a Layout. It then picks a Read or Write instance whose byte
 * swap is fixed at compile time, so the per-sample loops only follow the encoding chosen before
 * them. Integers are rounded and clamped on the way out, and shifted to the top of an int32 on the
 * way in. Floats are clipped on the way out and read back as stored, narrowed to float.
 */
#include "loopback/SampleFormat.h"

#include <bit>
#include <cstring>
#include <type_traits>

namespace {

enum class Encoding { Int16, Int24, Int32, Float32, Float64 };

struct Layout {
    Encoding encoding;
    // 0 for the float encodings. 16 to 24 for the right-justified Int32 containers, and 32 for a
    // full Int32.
    int dataBits;  // significant bits of an integer type
    bool bigEndian;
};

Layout LayoutOf(SampleFormat format)
{
    // Codes below 16 are the MSB (big-endian) types and 16 and up the LSB ones, and the low four
    // bits give the encoding the same way for both. Example: Int32LSB20 is 26, and 26 & 15 is 10,
    // so it is a little-endian Int32 with 20 data bits.
    const int32_t code = static_cast<int32_t>(format);
    const bool bigEndian = code < 16;
    switch (code & 15) {
    case 0: return {Encoding::Int16, 16, bigEndian};
    case 1: return {Encoding::Int24, 24, bigEndian};
    case 2: return {Encoding::Int32, 32, bigEndian};
    case 3: return {Encoding::Float32, 0, bigEndian};
    case 4: return {Encoding::Float64, 0, bigEndian};
    case 8: return {Encoding::Int32, 16, bigEndian};
    case 9: return {Encoding::Int32, 18, bigEndian};
    case 10: return {Encoding::Int32, 20, bigEndian};
    // Of the codes FormatOf accepts, only 11 and 27 land here.
    default: return {Encoding::Int32, 24, bigEndian};
    }
}

template <typename Word>
Word Swapped(Word value)
{
    Word swapped = 0;
    // Byte i from the bottom moves to position sizeof(Word) - 1 - i, so the 4-byte 0x11223344
    // becomes 0x44332211.
    for (size_t i = 0; i < sizeof(Word); ++i)
        swapped |= ((value >> (8 * i)) & 0xff) << (8 * (sizeof(Word) - 1 - i));
    return swapped;
}

template <int Bytes>
using WordOf = std::conditional_t<Bytes == 2, uint16_t, std::conditional_t<Bytes == 4, uint32_t, uint64_t>>;

// Whole words are copied, and swapped when the buffer's byte order is not
// the host's (one load and a bswap once optimised); the 3-byte type is
// assembled byte by byte. `Swap` is a template argument so that the loops
// carry no test of it.
template <int Bytes, bool Swap>
void Store(unsigned char* to, uint64_t value)
{
    if constexpr (Bytes == 3) {
        // The condition is true exactly when the buffer is big-endian: a big-endian host without a
        // swap, or a little-endian one with it. Then byte i from the bottom goes to offset 2 - i,
        // otherwise to offset i. Only the low 24 bits of value are written.
        for (int i = 0; i < 3; ++i)
            to[(std::endian::native == std::endian::big) != Swap ? 2 - i : i] =
                static_cast<unsigned char>(value >> (8 * i));
    } else {
        auto word = static_cast<WordOf<Bytes>>(value);
        if constexpr (Swap)
            word = Swapped(word);
        std::memcpy(to, &word, Bytes);
    }
}

template <int Bytes, bool Swap>
uint64_t Load(const unsigned char* from)
{
    if constexpr (Bytes == 3) {
        uint64_t value = 0;
        // Same mapping as Store. The result's upper bits are zero, and ReadIntegers supplies the
        // sign.
        for (int i = 0; i < 3; ++i)
            value |= uint64_t{from[(std::endian::native == std::endian::big) != Swap ? 2 - i : i]} << (8 * i);
        return value;
    } else {
        WordOf<Bytes> word;
        std::memcpy(&word, from, Bytes);
        if constexpr (Swap)
            word = Swapped(word);
        return word;
    }
}

// NaN fails both comparisons and becomes silence.
double Clipped(float sample)
{
    // Values at or beyond full scale, infinities included, clamp to +-1.0.
    if (sample >= 1.0f)
        return 1.0;
    if (sample <= -1.0f)
        return -1.0;
    return sample == sample ? sample : 0.0;
}

// A full-scale value as an integer of `bits` bits, rounded to nearest; +1.0
// is one step short of the positive end.
template <int Bits>
int32_t Quantised(float sample)
{
    // Example for 16 bits: 0.5 scales to 16384. -1.0 scales to -32768, which fits, and +1.0 to
    // 32768, which the clamp below brings to 32767. Adding +-0.5 before truncation toward zero
    // turns 2.5 steps into 3 and -2.5 into -3.
    const double scaled = Clipped(sample) * static_cast<double>(int64_t{1} << (Bits - 1));
    const auto value = static_cast<int64_t>(scaled + (scaled >= 0 ? 0.5 : -0.5));
    constexpr int64_t largest = (int64_t{1} << (Bits - 1)) - 1;
    // Only the positive end can overflow, since clipping keeps scaled at or above -2^(Bits-1).
    return static_cast<int32_t>(value > largest ? largest : value);
}

template <int Bytes, int Bits, bool Swap>
void WriteIntegers(unsigned char* to, const float* samples, size_t count)
{
    // The int32 is reinterpreted as uint32, so a negative value fills a 4-byte container's bits
    // above Bits with ones. Store keeps only the low Bytes bytes of it.
    for (size_t i = 0; i < count; ++i, to += Bytes)
        Store<Bytes, Swap>(to, static_cast<uint32_t>(Quantised<Bits>(samples[i])));
}

// The low `Bits` bits of a `Bytes`-byte word, moved to the top of an int32
// and scaled: the bits above the data never count.
template <int Bytes, int Bits, bool Swap>
void ReadIntegers(const unsigned char* from, float* samples, size_t count)
{
    // 2^-31, one step of a full int32.
    constexpr double step = 1.0 / 2147483648.0;
    for (size_t i = 0; i < count; ++i, from += Bytes) {
        const auto word = static_cast<uint32_t>(Load<Bytes, Swap>(from));
        // Example: Int32LSB24 holding 0x00400000 shifts left by 8 to 0x40000000, which is 2^30,
        // and times 2^-31 gives 0.5.
        samples[i] = static_cast<float>(static_cast<int32_t>(word << (32 - Bits)) * step);
    }
}

template <bool Swap>
void Write(const Layout& layout, unsigned char* to, const float* samples, size_t count)
{
    switch (layout.encoding) {
    case Encoding::Int16:
        WriteIntegers<2, 16, Swap>(to, samples, count);
        break;
    case Encoding::Int24:
        WriteIntegers<3, 24, Swap>(to, samples, count);
        break;
    case Encoding::Int32:
        switch (layout.dataBits) {
        case 16: WriteIntegers<4, 16, Swap>(to, samples, count); break;
        case 18: WriteIntegers<4, 18, Swap>(to, samples, count); break;
        case 20: WriteIntegers<4, 20, Swap>(to, samples, count); break;
        case 24: WriteIntegers<4, 24, Swap>(to, samples, count); break;
        // A plain Int32 has dataBits 32 and takes the default branch, here and in Read.
        default: WriteIntegers<4, 32, Swap>(to, samples, count); break;
        }
        break;
    case Encoding::Float32:
        // Floats are clipped like the integers but not quantised, and bit_cast hands the exact bit
        // pattern to Store.
        for (size_t i = 0; i < count; ++i, to += 4)
            Store<4, Swap>(to, std::bit_cast<uint32_t>(static_cast<float>(Clipped(samples[i]))));
        break;
    case Encoding::Float64:
        for (size_t i = 0; i < count; ++i, to += 8)
            Store<8, Swap>(to, std::bit_cast<uint64_t>(Clipped(samples[i])));
        break;
    }
}

template <bool Swap>
void Read(const Layout& layout, const unsigned char* from, float* samples, size_t count)
{
    switch (layout.encoding) {
    case Encoding::Int16:
        ReadIntegers<2, 16, Swap>(from, samples, count);
        break;
    case Encoding::Int24:
        ReadIntegers<3, 24, Swap>(from, samples, count);
        break;
    case Encoding::Int32:
        switch (layout.dataBits) {
        case 16: ReadIntegers<4, 16, Swap>(from, samples, count); break;
        case 18: ReadIntegers<4, 18, Swap>(from, samples, count); break;
        case 20: ReadIntegers<4, 20, Swap>(from, samples, count); break;
        case 24: ReadIntegers<4, 24, Swap>(from, samples, count); break;
        default: ReadIntegers<4, 32, Swap>(from, samples, count); break;
        }
        break;
    case Encoding::Float32:
        for (size_t i = 0; i < count; ++i, from += 4)
            samples[i] = std::bit_cast<float>(static_cast<uint32_t>(Load<4, Swap>(from)));
        break;
    case Encoding::Float64:
        // Float64 input is narrowed to float, keeping only float's precision.
        for (size_t i = 0; i < count; ++i, from += 8)
            samples[i] = static_cast<float>(std::bit_cast<double>(Load<8, Swap>(from)));
        break;
    }
}

bool Swaps(const Layout& layout)
{
    // True when the buffer's byte order differs from the host's, for example an LSB type on a
    // big-endian host.
    return layout.bigEndian != (std::endian::native == std::endian::big);
}

} // namespace

std::optional<SampleFormat> FormatOf(int32_t asioType)
{
    switch (asioType) {
    // Exactly the SampleFormat enumerators are accepted, so LayoutOf sees no other code through
    // this path.
    case 0: case 1: case 2: case 3: case 4: case 8: case 9: case 10: case 11:
    case 16: case 17: case 18: case 19: case 20: case 24: case 25: case 26: case 27:
        return static_cast<SampleFormat>(asioType);
    default:
        return std::nullopt;
    }
}

size_t BytesPerSample(SampleFormat format)
{
    // Int32 in every container width, and Float32, take 4 bytes through the default.
    switch (LayoutOf(format).encoding) {
    case Encoding::Int16: return 2;
    case Encoding::Int24: return 3;
    case Encoding::Float64: return 8;
    default: return 4;
    }
}

void WriteSamples(SampleFormat format, void* buffer, const float* samples, size_t count) noexcept
{
    const Layout layout = LayoutOf(format);
    auto* to = static_cast<unsigned char*>(buffer);
    // The swap test is made once per call rather than once per sample.
    if (Swaps(layout))
        Write<true>(layout, to, samples, count);
    else
        Write<false>(layout, to, samples, count);
}

void ReadSamples(SampleFormat format, const void* buffer, float* samples, size_t count) noexcept
{
    const Layout layout = LayoutOf(format);
    const auto* from = static_cast<const unsigned char*>(buffer);
    if (Swaps(layout))
        Read<true>(layout, from, samples, count);
    else
        Read<false>(layout, from, samples, count);
}

void WriteSilence(SampleFormat format, void* buffer, size_t count) noexcept
{
    // All-zero bytes are 0 in every integer type and +0.0 in both float types, in either byte
    // order.
    std::memset(buffer, 0, count * BytesPerSample(format));
}
