#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "kernels/signal/PWMOscillatorDSP.h"
#include "tests/testsupport/kernels/KernelRenderSupport.h"

using namespace testsupport;

namespace {

std::vector<float> pulse(float frequency, float width, float amplitude, size_t frames, float offset = 0,
                         float multiplier = 1) {
    PWMOscillatorDSP kernel;
    setParameters(kernel, {frequency, amplitude, width, offset, multiplier});
    KernelHarness h(kernel);
    const auto y = h.generate(frames);
    EXPECT_EQ(y[1], y[0]);
    EXPECT_EQ(h.allocations(), 0u);
    return y[0];
}

// Energy of the spectrum away from the harmonics of f (folded-back components), relative to the
// fundamental, in dB: a Blackman-Harris window keeps the harmonics' skirts out of the count.
double foldedBackDb(const std::vector<float>& y, double f, double rate) {
    const size_t n = y.size();
    std::vector<std::complex<double>> s(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = 2 * kPi * double(i) / double(n - 1);
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        s[i] = double(y[i]) * w;
    }
    testsupport::fft(s);
    const double bin = rate / double(n);
    double fundamental = 0, folded = 0;
    for (size_t k = 1; k < n / 2; ++k) {
        const double hz = double(k) * bin, harmonic = std::round(hz / f);
        const double distance = std::fabs(hz - harmonic * f);
        const double energy = std::norm(s[k]);
        if (distance <= 6 * bin) {
            if (harmonic == 1) fundamental += energy;
        } else if (hz > 6 * bin) {
            folded += energy;
        }
    }
    return 10 * std::log10(folded / fundamental);
}

// The naive pulse, sampled without any band limit, for comparison.
std::vector<float> naivePulse(double f, double width, size_t frames, double rate) {
    std::vector<float> y(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double phase = std::fmod(f * double(i) / rate, 1.0);
        y[i] = float(phase < width ? 2 * width - 2 : 2 * width);
    }
    return y;
}

}  // namespace

TEST(PWMOscillatorKernel, TheWidthIsTheShareOfEachCycleBelowZero) {
    // Levels 2w - 2 for a share w of the cycle and 2w for the rest, times the amplitude.
    for (float width : {0.1f, 0.25f, 0.5f, 0.75f}) {
        const auto y = pulse(441, width, 0.5f, 44100);
        size_t below = 0;
        double mean = 0;
        for (size_t i = 1000; i < y.size(); ++i) {
            below += y[i] < 0.0f;
            mean += y[i];
        }
        EXPECT_NEAR(double(below) / double(y.size() - 1000), width, 0.02) << width;
        EXPECT_NEAR(mean / double(y.size() - 1000), 0.0, 2e-3) << width;
        EXPECT_NEAR(*std::max_element(y.begin() + 1000, y.end()), 0.5 * 2 * width, 0.1) << width;
    }
    for (float v : pulse(441, 0.0f, 1.0f, 4096)) ASSERT_EQ(v, 0.0f);
}

TEST(PWMOscillatorKernel, StaysBandLimitedAtFourKilohertz) {
    // What folds back from above Nyquist, measured against the fundamental. The differenced
    // parabola holds it more than 10 dB below the naive pulse's: about 19 to 23 dB down at 4 kHz,
    // 28 to 31 dB at 440 Hz (the method's limit: the sampled parabola's images
    // are attenuated by the difference, not removed).
    for (float width : {0.5f, 0.25f}) {
        const auto y = pulse(4000, width, 1.0f, 1 << 16);
        const double folded = foldedBackDb(y, 4000, 44100);
        const double naive = foldedBackDb(naivePulse(4000, width, 1 << 16, 44100), 4000, 44100);
        EXPECT_LT(folded, -17.0) << width;
        EXPECT_LT(folded, naive - 10.0) << width;
        EXPECT_LT(foldedBackDb(pulse(440, width, 1.0f, 1 << 16), 440, 44100), -26.0) << width;
    }
}

TEST(PWMOscillatorKernel, ResetRestartsAndOutOfRangeValuesStayFinite) {
    PWMOscillatorDSP kernel;
    setParameters(kernel, {440, 1, 0.3f, 0, 1});
    KernelHarness h(kernel);
    const auto first = h.tone(3000);
    kernel.reset();
    EXPECT_EQ(h.tone(3000), first);
    EXPECT_EQ(h.allocations(), 0u);
    for (float frequency : {22050.0f, 40000.0f, -440.0f, 3e38f})
        for (float width : {-1.0f, 2.0f, 1e30f}) {
            PWMOscillatorDSP k;
            setParameters(k, {frequency, 1, width, 0, 10});
            KernelHarness r(k);
            for (float v : r.tone(2048)) ASSERT_TRUE(std::isfinite(v)) << frequency << " " << width;
        }
}
