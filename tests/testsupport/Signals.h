#pragma once
// Signal makers and measurements shared by the tests.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace testsupport {

inline constexpr double kPi = 3.14159265358979323846;

inline std::vector<float> sine(size_t frames, double hz, double rate, float amplitude = 0.5f, double phase = 0) {
    std::vector<float> v(frames);
    for (size_t i = 0; i < frames; ++i) v[i] = float(amplitude * std::sin(2 * kPi * hz * double(i) / rate + phase));
    return v;
}

inline std::vector<float> noise(size_t frames, unsigned seed, float amplitude = 0.5f) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> v(frames);
    for (auto& x : v) x = d(gen);
    return v;
}

// The same noise under the name the kernel tests give a short burst of it.
inline std::vector<float> noiseBurst(size_t frames, unsigned seed, float amplitude = 0.5f) {
    return noise(frames, seed, amplitude);
}

inline std::vector<float> impulse(size_t frames, size_t at = 0, float height = 1.0f) {
    std::vector<float> v(frames, 0.0f);
    if (at < frames) v[at] = height;
    return v;
}

inline double rms(const float* x, size_t n) {
    double s = 0;
    for (size_t i = 0; i < n; ++i) s += double(x[i]) * x[i];
    return n ? std::sqrt(s / double(n)) : 0.0;
}
inline double rms(const std::vector<float>& x) { return rms(x.data(), x.size()); }

inline double peak(const float* x, size_t n) {
    double p = 0;
    for (size_t i = 0; i < n; ++i) p = std::max(p, double(std::fabs(x[i])));
    return p;
}
inline double peak(const std::vector<float>& x) { return peak(x.data(), x.size()); }

// The sample indices where |x| rises above `threshold` from at or below it (the first sample
// counts when it is above).
inline std::vector<int64_t> onsets(const std::vector<float>& x, float threshold) {
    std::vector<int64_t> out;
    bool sounding = false;
    for (size_t i = 0; i < x.size(); ++i) {
        const bool now = std::fabs(x[i]) > threshold;
        if (now && !sounding) out.push_back(int64_t(i));
        sounding = now;
    }
    return out;
}

inline double toDecibels(double amplitude) { return 20 * std::log10(std::max(amplitude, 1e-30)); }

inline bool allFinite(const float* x, size_t n) {
    return std::all_of(x, x + n, [](float v) { return std::isfinite(v); });
}
inline bool allFinite(const std::vector<float>& x) { return allFinite(x.data(), x.size()); }

// Magnitude of the Hann-windowed signal's spectrum at `hz` (a single DFT term at any frequency).
inline double spectrumMagnitude(const std::vector<float>& x, double hz, double rate) {
    const size_t n = x.size();
    std::complex<double> sum = 0;
    const std::complex<double> step = std::polar(1.0, -2 * kPi * hz / rate);
    std::complex<double> w = 1;
    for (size_t i = 0; i < n; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * kPi * double(i) / double(n > 1 ? n - 1 : 1));
        sum += double(x[i]) * hann * w;
        w *= step;
        if ((i & 1023) == 1023) w /= std::abs(w);  // keep the rotation on the unit circle
    }
    return std::abs(sum) * 4.0 / double(n);  // a full-scale sine reads about 1
}

// In-place radix-2 FFT (size a power of two); enough for measurements in tests.
inline void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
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

// The frequency of the strongest component between `lowHz` and `highHz`: the peak of the
// Hann-windowed, zero-padded FFT, then a golden-section search of the windowed spectrum around
// it (well under a cent for a clean tone of a few thousand frames).
inline double dominantFrequency(const std::vector<float>& x, double rate, double lowHz = 20, double highHz = -1) {
    if (highHz <= 0) highHz = rate / 2;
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
    double a = std::max(lowHz, best - bin), b = std::min(highHz, best + bin);
    const double g = (std::sqrt(5.0) - 1) / 2;
    double c = b - g * (b - a), d = a + g * (b - a);
    double fc = spectrumMagnitude(x, c, rate), fd = spectrumMagnitude(x, d, rate);
    for (int i = 0; i < 60 && b - a > 1e-6; ++i) {
        if (fc > fd) {
            b = d, d = c, fd = fc, c = b - g * (b - a), fc = spectrumMagnitude(x, c, rate);
        } else {
            a = c, c = d, fc = fd, d = a + g * (b - a), fd = spectrumMagnitude(x, d, rate);
        }
    }
    return (a + b) / 2;
}

inline double cents(double hz, double referenceHz) { return 1200 * std::log2(hz / referenceHz); }

}  // namespace testsupport
