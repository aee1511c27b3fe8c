#include "loopback/PulseSearch.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "loopback/Fft.h"
#include "loopback/LoopSignal.h"

PulseMatch FindPulse(const std::vector<float>& window, int32_t maxDelay)
{
    using Complex = std::complex<double>;
    size_t n = 1;
    while (n < window.size())
        n <<= 1;

    // Both real sequences in one transform: the input as the real part, the
    // pulse as the imaginary part, taken apart again by symmetry.
    std::vector<float> pulse(PulseLength);
    FillPulse(pulse.data());
    std::vector<Complex> both(n);
    for (size_t i = 0; i < window.size(); ++i)
        both[i] = {window[i], i < pulse.size() ? pulse[i] : 0.0};
    Fft(both.data(), n, false);
    // With z = input + j pulse: input = (Z(k) + conj Z(n-k)) / 2, pulse =
    // (Z(k) - conj Z(n-k)) / 2j, and the correlation's spectrum conj(pulse)
    // times input. Written out in doubles, as the FFT is.
    std::vector<Complex> product(n);
    for (size_t k = 0; k < n; ++k) {
        const double zr = both[k].real();
        const double zi = both[k].imag();
        const double mr = both[(n - k) % n].real();
        const double mi = -both[(n - k) % n].imag();
        const double inputRe = (zr + mr) / 2;
        const double inputIm = (zi + mi) / 2;
        const double sentRe = (zi - mi) / 2;
        const double sentIm = -(zr - mr) / 2;
        product[k] = {sentRe * inputRe + sentIm * inputIm, sentRe * inputIm - sentIm * inputRe};
    }
    both.clear();
    both.shrink_to_fit();
    Fft(product.data(), n, true);

    // Normalised by the pulse's energy and the input's over the same lags.
    std::vector<double> energy(window.size() + 1, 0.0);
    for (size_t i = 0; i < window.size(); ++i)
        energy[i + 1] = energy[i] + double{window[i]} * window[i];
    const auto lags = static_cast<size_t>(maxDelay) + PulseSearchMargin + 1;
    std::vector<double> correlation(lags, 0.0);
    for (size_t lag = 0; lag < lags && lag + PulseLength <= window.size(); ++lag) {
        const double inputEnergy = energy[lag + PulseLength] - energy[lag];
        if (inputEnergy > 1e-20)
            correlation[lag] = product[lag].real() / static_cast<double>(n) /
                               std::sqrt(PulseLength * inputEnergy);
    }

    PulseMatch best{0, 0.0, 0.0};
    for (int32_t lag = 0; lag <= maxDelay; ++lag)
        if (std::abs(correlation[static_cast<size_t>(lag)]) > std::abs(best.peak))
            best = {lag, correlation[static_cast<size_t>(lag)], 0.0};
    double gathered = 0;
    for (int64_t lag = std::max<int64_t>(0, best.delay - 3);
         lag <= best.delay + 3 && lag < static_cast<int64_t>(lags); ++lag)
        gathered += correlation[static_cast<size_t>(lag)] * correlation[static_cast<size_t>(lag)];
    best.match = std::min(1.0, std::sqrt(gathered));
    return best;
}
