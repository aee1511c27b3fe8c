// The report's integers against the C library's printf, which renders every
// digit of a double exactly.

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "text/Decimal.h"
#include "devicecheck/Report.h"

namespace {

std::string Printf(const char* format, auto value)
{
    char text[400];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

TEST(PaddedDecimalTest, MatchesPercentSixD)
{
    for (int32_t value : {0, 7, -7, 11025, 44100, 99999, -99999, 176400, 192000, 999999, 1000000,
                          -100000, 2147483647, INT32_MIN})
        EXPECT_EQ(PaddedDecimal(value, 6), Printf("%6d", value)) << value;
}

// Whole numbers at every scale the exact rendering must get right: the
// boundaries of 32 and 64 bits, where the significand stops being exact,
// each power of two and ten, the largest double, and a sweep of random bit
// patterns over every exponent.
std::vector<double> WholeNumberCases()
{
    std::vector<double> cases = {
        0x1p31 - 1, 0x1p31, 0x1p31 + 1, 0x1p31 - 0.5, 0x1p31 + 0.5, 0x1p32, 0x1p32 - 1,
        -0x1p31, -0x1p31 - 1, -0x1p31 + 1, -0x1p31 - 0.5, -0x1p31 + 0.5,
        0x1p53, 0x1p53 - 1, 0x1p53 + 2, 0x1p63, 0x1p63 - 1024, 0x1p64, 0x1p64 - 2048,
        std::nextafter(0x1p64, INFINITY), 1e12, 1e12 + 0.5, 1e300, DBL_MAX, -DBL_MAX,
        44100.9, -44100.9, 0.75, -1.5, DBL_MIN, DBL_TRUE_MIN, 1e-300,
    };
    for (int exponent = 0; exponent <= 1023; ++exponent) {
        const double power = std::ldexp(1.0, exponent);
        for (double value : {power, std::nextafter(power, 0.0), std::nextafter(power, INFINITY)})
            cases.insert(cases.end(), {value, -value});
    }
    for (double power = 1; power < DBL_MAX / 10; power *= 10)
        cases.insert(cases.end(), {power, -power, power + 0.5});
    std::mt19937_64 bits(20261215);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t signAndSignificand = bits() & ~(uint64_t{0x7ff} << 52);
        const uint64_t finiteExponent = bits() % 0x7ff;
        cases.push_back(std::bit_cast<double>(signAndSignificand | finiteExponent << 52));
    }
    return cases;
}

TEST(WholeDigitsTest, MatchesPrintfOfTheTruncatedValue)
{
    for (double value : WholeNumberCases()) {
        const double whole = std::trunc(value);
        // printf keeps the sign of a negative zero; the report writes 0.
        const std::string expected = whole == 0 ? "0" : Printf("%.0f", whole);
        ASSERT_EQ(WholeDigits(value), expected) << Printf("%a", value);
        ASSERT_EQ(TruncatedRate(value), expected) << Printf("%a", value);
    }
}

} // namespace
