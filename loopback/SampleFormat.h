#pragma once
// The PCM sample types a driver's buffers can hold, written from and read into
// float samples (full scale +-1.0). Everything here may run inside a driver's
// callback: no allocation, no lock, no system call.

#include <cstddef>
#include <cstdint>
#include <optional>

// The driver's own type codes; the names are the ones the report prints.
enum class SampleFormat : int32_t {
    Int16MSB = 0,
    Int24MSB = 1,  // packed, 3 bytes
    Int32MSB = 2,
    Float32MSB = 3,
    Float64MSB = 4,
    Int32MSB16 = 8,  // 16 data bits right-justified in 32
    Int32MSB18 = 9,
    Int32MSB20 = 10,
    Int32MSB24 = 11,
    Int16LSB = 16,
    Int24LSB = 17,
    Int32LSB = 18,
    Float32LSB = 19,
    Float64LSB = 20,
    Int32LSB16 = 24,
    Int32LSB18 = 25,
    Int32LSB20 = 26,
    Int32LSB24 = 27,
};

// The format of a driver's type code; nullopt for the DSD types (32, 33, 40)
// and every code that is no PCM type: those cannot carry the loop's signal.
std::optional<SampleFormat> FormatOf(int32_t asioType);

size_t BytesPerSample(SampleFormat format);

// `count` float samples into `buffer` in `format`: clipped to +-1.0 and, for
// the integer types, rounded to the nearest step (halves away from zero). The
// container types hold the value sign-extended. NaN is written as silence.
void WriteSamples(SampleFormat format, void* buffer, const float* samples, size_t count) noexcept;

// `count` samples of `format` from `buffer` as floats, full scale +-1.0. The
// container types are read from their low data bits alone, whatever the upper
// bits hold (sign extension is not promised). Float types are read as stored,
// NaN and values beyond +-1.0 included.
void ReadSamples(SampleFormat format, const void* buffer, float* samples, size_t count) noexcept;

// `count` samples of silence: zero bytes in every type.
void WriteSilence(SampleFormat format, void* buffer, size_t count) noexcept;
