#pragma once
// Integers in decimal, as the report writes them, without a printf: a
// windowed program of ours carries no formatted-output code.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Digits with a leading "-" for negative values.
std::string Decimal(int32_t value);

// Decimal(value) right-aligned in a field of at least `width` characters,
// filled on the left with spaces (printf's "%6d" for a width of 6).
std::string PaddedDecimal(int32_t value, size_t width);

// Every digit before the point of a finite double, exactly: 1e12 gives
// "1000000000000" and the largest double its 309 digits. No "-" when those
// digits are 0 (-0.5 gives "0").
std::string WholeDigits(double value);

// `text` as a number when it is at most `maxDigits` decimal digits (and
// nothing else), at most 18.
std::optional<int64_t> Digits(const std::string& text, size_t maxDigits);
