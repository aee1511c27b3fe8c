/*
 * Turns numbers into decimal text and parses it back. WholeDigits splits a double into a whole
 * significand and a power of two. It builds the integer part in Limbs by repeated multiplication.
 * AppendDigits then writes the top limb unpadded and each lower limb zero-padded to nine digits.
 * Decimal and PaddedDecimal use std::to_string, and Digits checks length and characters before
 * parsing.
 */
#include "text/Decimal.h"

#include <bit>

namespace {

constexpr uint32_t LimbBase = 1000000000;  // nine decimal digits a limb
constexpr int LimbDigits = 9;

// A whole number below 2^1024 (309 digits) as limbs in base 10^9, least
// significant first.
struct Limbs {
    // 35 limbs hold 315 digits, enough for the 309 of the largest double.
    uint32_t limb[35];
    int count = 0;

    explicit Limbs(uint64_t value)
    {
        // The do-while leaves one zero limb for a value of 0, so WholeDigits can always read
        // limb[count - 1].
        do {
            limb[count++] = static_cast<uint32_t>(value % LimbBase);
            value /= LimbBase;
        } while (value);
    }

    void MultiplyByPowerOfTwo(int exponent)
    {
        while (exponent > 0) {
            // A limb (< 2^30) times 2^32 plus a carry still fits 64 bits.
            const int step = exponent < 32 ? exponent : 32;
            uint64_t carry = 0;
            for (int i = 0; i < count; ++i) {
                const uint64_t product = (static_cast<uint64_t>(limb[i]) << step) + carry;
                limb[i] = static_cast<uint32_t>(product % LimbBase);
                carry = product / LimbBase;
            }
            for (; carry; carry /= LimbBase)
                limb[count++] = static_cast<uint32_t>(carry % LimbBase);
            exponent -= step;
        }
    }
};

void AppendDigits(std::string& text, uint32_t value, int width)
{
    char digits[LimbDigits];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value || count < width);
    while (count)
        text += digits[--count];
}

} // namespace

std::string Decimal(int32_t value)
{
    return std::to_string(value);
}

std::string PaddedDecimal(int32_t value, size_t width)
{
    std::string digits = Decimal(value);
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), ' ');
    return digits;
}

std::string WholeDigits(double value)
{
    // value = significand * 2^exponent, the significand a whole number.
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    uint64_t significand = bits & ((uint64_t{1} << 52) - 1);
    if (biased != 0)
        significand |= uint64_t{1} << 52;
    // 1075 is 1023 plus 52, which puts the point right after the significand. For 1.0: biased
    // 1023, significand 2^52, exponent -52, shift 52, giving 1. Subnormals use biased 1 with no
    // implicit bit.
    const int exponent = (biased != 0 ? biased : 1) - 1075;

    // Dropping the fraction's bits truncates toward zero.
    const int shift = exponent < 0 ? -exponent : 0;
    // Shifting a 64-bit value by 64 or more is undefined, so those fractions give 0.
    Limbs limbs(shift < 64 ? significand >> shift : 0);
    limbs.MultiplyByPowerOfTwo(exponent);

    std::string text;
    // The sign is written only for a nonzero result, so -0.5 gives "0".
    if ((bits >> 63) != 0 && (limbs.count > 1 || limbs.limb[0] != 0))
        text = "-";
    AppendDigits(text, limbs.limb[limbs.count - 1], 1);
    for (int i = limbs.count - 1; i-- > 0;)
        AppendDigits(text, limbs.limb[i], LimbDigits);
    return text;
}

std::optional<int64_t> Digits(const std::string& text, size_t maxDigits)
{
    // At most 18 digits stays below the int64_t maximum, so std::stoll cannot overflow.
    if (text.empty() || text.size() > maxDigits || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoll(text);
}
