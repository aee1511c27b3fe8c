#pragma once
// An in-place radix-2 FFT for the pulse search. Our own rather than a
// library's: Debian's FFT libraries do not build into the Windows programs
// (kissfft and FFTW come compiled for Linux only), and Eigen's FFT with its
// solver, measured in a 32-bit -Os static build, adds 30 KiB against 3 KiB
// for this file and the tone fit's solver, in a kestrova-cli.exe that had
// 24.5 KiB left of its 400 KiB budget.

#include <complex>
#include <cstddef>

// `data` holds n values, n a power of two. Unscaled: the inverse of the
// forward transform gives n times the input.
void Fft(std::complex<double>* data, size_t n, bool inverse);
