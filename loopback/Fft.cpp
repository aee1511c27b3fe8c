/*
 * Computes an in-place radix-2 decimation-in-time transform: a bit-reversal permutation, then
 * butterflies over lengths 2, 4, up to n. The twiddles are computed once for size n and read with
 * a stride by the shorter stages. The inverse only flips the twiddles' sign.
 */
#include "loopback/Fft.h"

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

void Fft(std::complex<double>* data, size_t n, bool inverse)
{
    // Plain doubles, re and im side by side as std::complex keeps them: the
    // unit tests run unoptimised, where every complex operator is a call.
    double* z = reinterpret_cast<double*>(data);
    // j follows the bit reversal of i; for n = 8, i = 1 gives j = 4. Swapping only when i < j
    // swaps each pair once.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(z[2 * i], z[2 * j]);
            std::swap(z[2 * i + 1], z[2 * j + 1]);
        }
    }
    // Holds n/2 complex twiddles as n doubles, re and im side by side.
    std::vector<double> twiddle(n);
    const double sign = inverse ? 1.0 : -1.0;
    for (size_t k = 0; k < n / 2; ++k) {
        const double angle = sign * 2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
        twiddle[2 * k] = std::cos(angle);
        twiddle[2 * k + 1] = std::sin(angle);
    }
    for (size_t length = 2; length <= n; length <<= 1) {
        const size_t half = length / 2;
        const size_t stride = n / length;
        for (size_t start = 0; start < n; start += length)
            for (size_t k = 0; k < half; ++k) {
                double* even = z + 2 * (start + k);
                double* odd = z + 2 * (start + k + half);
                const double wr = twiddle[2 * k * stride];
                const double wi = twiddle[2 * k * stride + 1];
                const double re = odd[0] * wr - odd[1] * wi;
                const double im = odd[0] * wi + odd[1] * wr;
                odd[0] = even[0] - re;
                odd[1] = even[1] - im;
                even[0] += re;
                even[1] += im;
            }
    }
}
