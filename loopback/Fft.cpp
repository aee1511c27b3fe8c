#include "loopback/Fft.h"

#include <numbers>
#include <utility>
#include <vector>

void Fft(std::complex<double>* data, size_t n, bool inverse)
{
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(data[i], data[j]);
    }
    std::vector<std::complex<double>> twiddle(n / 2);
    const double sign = inverse ? 1.0 : -1.0;
    for (size_t k = 0; k < n / 2; ++k)
        twiddle[k] = std::polar(1.0, sign * 2 * std::numbers::pi * static_cast<double>(k) /
                                         static_cast<double>(n));
    for (size_t length = 2; length <= n; length <<= 1) {
        const size_t half = length / 2;
        const size_t stride = n / length;
        for (size_t start = 0; start < n; start += length)
            for (size_t k = 0; k < half; ++k) {
                const std::complex<double> even = data[start + k];
                const std::complex<double> odd = data[start + k + half] * twiddle[k * stride];
                data[start + k] = even + odd;
                data[start + k + half] = even - odd;
            }
    }
}
