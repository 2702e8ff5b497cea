// The measurements that cost the most (compiled once, and optimised in sanitised builds too).
#include "tests/testsupport/Signals.h"

namespace testsupport {

double spectrumMagnitude(const std::vector<float>& x, double hz, double rate) {
    const size_t n = x.size();
    std::complex<double> sum = 0;
    // One sample's turn at hz. Multiplying w by it spares a sine and cosine for each sample, at
    // the price of rounding errors that build up in w.
    const std::complex<double> step = std::polar(1.0, -2 * kPi * hz / rate);
    std::complex<double> w = 1;
    for (size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * kPi * double(i) / double(n > 1 ? n - 1 : 1));
        sum += double(x[i]) * hann * w;
        w *= step;
        if ((i & 1023) == 1023) w /= std::abs(w);  // keep the rotation on the unit circle
    }
    // The Hann window averages one half, and a real sine puts half its amplitude at the positive
    // frequency, so 1000 frames at amplitude 1 sum to about 250, and 250 * 4 / 1000 = 1.
    return std::abs(sum) * 4.0 / double(n);  // a full-scale sine reads about 1
}

void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // Puts the input in bit-reversed order, with j counting from the top bit down: for n = 8, i =
    // 1, 2, 3 gives j = 4, 2, 6. The test i < j swaps each pair once; without it the second swap
    // would undo the first.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> wl = std::polar(1.0, -2 * kPi / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (size_t k = 0; k < len / 2; ++k, w *= wl) {
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v, a[i + k + len / 2] = u - v;
            }
        }
    }
}

// The peak of the zero-padded FFT first, then a golden-section search around it.
double dominantFrequency(const std::vector<float>& x, double rate, double lowHz, double highHz) {
    if (highHz <= 0) highHz = rate / 2;
    // At least twice the signal's length, so the bins lie closer together: 3000 frames give 8192.
    size_t size = 1;
    while (size < 2 * x.size()) size <<= 1;
    std::vector<std::complex<double>> spectrum(size);
    for (size_t i = 0; i < x.size(); ++i)
        spectrum[i] = double(x[i]) * (0.5 - 0.5 * std::cos(2 * kPi * double(i) / double(std::max<size_t>(x.size() - 1, 1))));
    fft(spectrum);
    const double bin = rate / double(size);
    double best = lowHz, bestMag = -1;
    for (size_t k = size_t(lowHz / bin); k <= size / 2 && double(k) * bin <= highHz; ++k)
        if (std::abs(spectrum[k]) > bestMag) bestMag = std::abs(spectrum[k]), best = double(k) * bin;
    // The true peak lies between bins, so search one bin to either side, within the caller's
    // limits. The first bin scanned may lie just below lowHz.
    double a = std::max(lowHz, best - bin), b = std::min(highHz, best + bin);
    const double g = (std::sqrt(5.0) - 1) / 2;
    double c = b - g * (b - a), d = a + g * (b - a);
    double fc = spectrumMagnitude(x, c, rate), fd = spectrumMagnitude(x, d, rate);
    // Each round keeps the part around the larger reading and reuses one of the two inner points,
    // so it costs one new measurement. The bracket shrinks to about 0.618 of its width each time.
    for (int i = 0; i < 60 && b - a > 1e-6; ++i) {
        if (fc > fd) {
            b = d, d = c, fd = fc, c = b - g * (b - a), fc = spectrumMagnitude(x, c, rate);
        } else {
            a = c, c = d, fc = fd, d = a + g * (b - a), fd = spectrumMagnitude(x, d, rate);
        }
    }
    return (a + b) / 2;
}

}  // namespace testsupport
