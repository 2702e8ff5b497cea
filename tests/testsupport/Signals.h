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
double spectrumMagnitude(const std::vector<float>& x, double hz, double rate);

// In-place radix-2 FFT (size a power of two); enough for measurements in tests.
void fft(std::vector<std::complex<double>>& a);

// The frequency of the strongest component between `lowHz` and `highHz`: the peak of the
// Hann-windowed, zero-padded FFT, then a golden-section search of the windowed spectrum around
// it (well under a cent for a clean tone of a few thousand frames).
double dominantFrequency(const std::vector<float>& x, double rate, double lowHz = 20, double highHz = -1);

inline double cents(double hz, double referenceHz) { return 1200 * std::log2(hz / referenceHz); }

}  // namespace testsupport
