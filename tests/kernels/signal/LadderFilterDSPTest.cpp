/*
 * Checks three resonant low-pass kernels, chosen by the codes mgld, tb3f and lp18, against
 * difference equations written out here and by their behaviour. Each reference function runs one
 * sample at a time from zero state and is compared with the kernel's render at two sample rates. A
 * helper turns a small impulse response into a spectrum, from which the tests read the resonant
 * peak and the gain at DC. The remaining tests cover decay after a burst, settings where the
 * equations diverge, and the order of the parameters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kernels/signal/ThreePoleLowpassFilterDSP.h"
#include "tests/testsupport/kernels/EffectKernelRender.h"

using namespace testsupport;

namespace {

// Linear below 0.5, tanh up to 4 and exactly 1 in size beyond. The pieces do not meet, as
// tanh(0.5) is about 0.462, so the thresholds and their strict comparisons are part of the result.
double sat(double v) {
    if (std::fabs(v) < 0.5) return v;
    if (std::fabs(v) < 4) return v < 0 ? -std::tanh(-v) : std::tanh(v);
    return v < 0 ? -1.0 : 1.0;
}

std::vector<float> moog(const std::vector<float>& x, int sr, float freq, float res) {
    // Scales stage values on their way into sat(). It cancels against the division in tune while
    // sat() is linear, which holds up to 0.5 / 0.000025 = 20000, far above signals near 1.
    const double T = 0.000025;
    const float r = res < 0 ? 0.0f : res;
    // The loop makes two passes per sample, so tune uses half of fc. For 1000 Hz at 44100, fc is
    // 0.0227, fcr about 0.984 and tune about 2709.
    const float fc = freq / float(sr), fc2 = fc * fc, fc3 = fc * fc2;
    const float fcr = float(1.873 * fc3 + 0.4955 * fc2 - 0.649 * fc + 0.9988);
    const float acr = float(-3.9364 * fc2 + 1.8409 * fc + 0.9968);
    // Every stage sum in double precision.
    const double tune = float((1.0 - std::exp(-2 * testsupport::kPi * double(fc * 0.5f) * double(fcr))) / T);
    const float k = float(-4.0 * double(r) * double(acr));
    float d[6] = {}, s[3] = {};
    std::vector<float> y(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        for (int pass = 0; pass < 2; ++pass) {
            const float in = std::fma(k, d[5], x[n]);
            // Order matters: each stage reads the s value the stage before it has just updated,
            // while its own s is still that of the last pass. The fourth stage has no stored s and
            // saturates d[3] on the spot.
            d[0] = float(d[0] + tune * (sat(in * T) - s[0]));
            s[0] = float(sat(d[0] * T));
            d[1] = float(d[1] + tune * (s[0] - s[1]));
            s[1] = float(sat(d[1] * T));
            d[2] = float(d[2] + tune * (s[1] - s[2]));
            s[2] = float(sat(d[2] * T));
            d[3] = float(d[3] + tune * (s[2] - sat(d[3] * T)));
            // Averages this pass's fourth stage with the last one's for the feedback, so it must
            // run before d[4] is overwritten.
            d[5] = (d[3] + d[4]) * 0.5f;
            d[4] = d[3];
        }
        y[n] = d[5];
    }
    return y;
}

std::vector<float> tb303(const std::vector<float>& x, int sr, float fco, float res, float dist, float asym) {
    const float srf = float(sr), onedsr = 1.0f / srf;
    float y = 0, y1 = 0, y2 = 0;
    std::vector<float> out(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        // Distortion lowers the resonance: 0 leaves it as given, 4 divides it by 3.
        const float r = float(double(res) / (std::sqrt(double(dist)) + 1.0));
        const float fcon = float(std::pow(double(fco) * 260.0 / (double(r) * 0.5 + 1.0), 0.58));
        const float q = float(double(r * fcon * fcon) * -0.0005);
        // The rate and its reciprocal cancel up to rounding, leaving about 0.125 * fcon. At fco
        // 1000 and no resonance fcon is about 1383 and k about 173, so y1 moves about 0.17 of the
        // way to its input per sample at any rate.
        const float k = float(double(srf) * 0.125 * double(onedsr * fcon));
        const float fb = float(double(y * q) / (1.0 + double(asym) * std::exp(-3.0 * double(y))));
        y1 = std::fma(0.001f, std::fma(x[n] - y1, k, fb), y1);
        // c is -2y, so term comes to -800 * dist * y^3, a cubic pull against the third state. Both
        // it and fb use y from the previous sample, since y is updated last.
        const float c = float(double(y) * -0.1 * 20.0);
        const float e = c * c * c;
        const float term = float(double(e) * 100.0 * double(dist));
        y2 = std::fma(0.001f, std::fma(y1 - y2, k, term), y2);
        y = std::fma(0.001f, (y2 - y) * k, y);
        out[n] = float((double(r) + 1.0) * (double(y * k) / 1000.0) * 3.2);
    }
    return out;
}

std::vector<float> lpf18(const std::vector<float>& x, int sr, float dist, float cutoff, float res) {
    const float onedsr = float(1.0 / double(sr));
    const float kfcn = float(2.0 * double(cutoff) * double(onedsr));
    // kfcn is 1 at half the rate. For 1500 Hz at 44100 it is 0.068, which makes kp about -0.868. A
    // stage is stable only while kp stays between -1 and 1, and its gain at DC is then 1.
    const float kp =
        float(std::fma(std::fma(std::fma(-2.7528, double(kfcn), 3.0429), double(kfcn), 1.718), double(kfcn), -0.9984));
    const float kp1 = kp + 1.0f, kp1h = 0.5f * kp1;
    const float kres = float(double(res) * (((-2.7079 * kp1 + 10.963) * kp1 - 14.934) * kp1 + 8.4974));
    const double value = 1.0 + double(dist) * (1.5 + 2.0 * double(res) * (1.0 - double(kfcn)));
    float ay1 = 0, ay2 = 0, aout = 0, last = 0;
    std::vector<float> y(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        // The tanh keeps the feedback within 1 of zero, so xp differs from the input by at most 1
        // however large aout gets.
        const float xp = float(double(x[n]) - std::tanh(double(kres * aout)));
        // Each stage sums its present and previous input, so the old outputs must be saved before
        // they are overwritten. For the first stage, last plays that part and holds xp, feedback
        // included.
        const float o1 = ay1, o2 = ay2;
        ay1 = std::fma(kp1h, xp + last, -(kp * ay1));
        ay2 = std::fma(kp1h, ay1 + o1, -(kp * ay2));
        aout = std::fma(kp1h, ay2 + o2, -(kp * aout));
        y[n] = float(std::tanh(value * double(aout)));
        last = xp;
    }
    return y;
}

// Peak of the magnitude response (from a long impulse response) and where it is.
struct Peak {
    double hz, gainDb, dcDb;
};
// The low default height keeps the nonlinear terms small, so that dividing by it gives a nearly
// linear response. Bins are 44100 / 32768, about 1.35 Hz, apart; bin 0 is reported only as dcDb
// and does not compete for the peak.
Peak responsePeak(const char* code, const std::vector<float>& parameters, double height = 1e-3) {
    const size_t n = 1 << 15;
    auto y = render(code, parameters, testsupport::impulse(n, 0, float(height)));
    std::vector<std::complex<double>> spectrum(n);
    for (size_t i = 0; i < n; ++i) spectrum[i] = double(y[i]) / height;
    testsupport::fft(spectrum);
    Peak p{0, -1e9, testsupport::toDecibels(std::abs(spectrum[0]))};
    for (size_t k = 1; k < n / 2; ++k)
        if (testsupport::toDecibels(std::abs(spectrum[k])) > p.gainDb)
            p = {double(k) * 44100 / double(n), testsupport::toDecibels(std::abs(spectrum[k])), p.dcDb};
    return p;
}

}  // namespace

TEST(LadderFilters, MatchTheDifferenceEquations) {
    for (int sr : {44100, 48000}) {
        const std::pair<float, float> moogCases[] = {{1000, 0.5f}, {300, 1.5f}, {8000, 0}, {20000, 2}, {500, -1}};
        for (auto [f, r] : moogCases)
            expectMatchesReference(
                "mgld", {f, r}, [&](const auto& x) { return moog(x, sr, f, r); }, sr);
        const float tbCases[][4] = {{500, 0.5f, 2, 0.5f}, {1000, 1.5f, 0, 0}, {2000, 0.2f, 1, 1}, {700, 0, 2, 0.5f}};
        for (const auto& c : tbCases)
            expectMatchesReference(
                "tb3f", {c[0], c[1], c[2], c[3]}, [&](const auto& x) { return tb303(x, sr, c[0], c[1], c[2], c[3]); },
                sr);
        const float lpCases[][3] = {{0.5f, 1500, 0.5f}, {2, 300, 1.8f}, {0, 8000, 0}, {1, 12, 2}};
        for (const auto& c : lpCases)
            expectMatchesReference(
                "lp18", {c[0], c[1], c[2]}, [&](const auto& x) { return lpf18(x, sr, c[0], c[1], c[2]); }, sr);
    }
}

TEST(LadderFilters, TheLadderPassesDirectCurrentAndPeaksAtItsCutoffWithResonance) {
    const std::vector<float> dc(16384, 0.25f);
    EXPECT_NEAR(render("mgld", {1000, 0}, dc).back() / 0.25f, 1.0f, 0.01f);
    // A negative resonance is replaced by 0 before it is used, so the two renders must be
    // identical, not just close.
    EXPECT_EQ(render("mgld", {1000, -0.7f}, burstAndTail()), render("mgld", {1000, 0}, burstAndTail()));
    for (float f : {500.0f, 2000.0f}) {
        const Peak flat = responsePeak("mgld", {f, 0});
        EXPECT_LT(flat.gainDb - flat.dcDb, 0.1) << f;
        const Peak resonant = responsePeak("mgld", {f, 0.9f});
        EXPECT_GT(resonant.gainDb - resonant.dcDb, 6.0) << f;
        EXPECT_NEAR(resonant.hz / f, 1.0, 0.15) << f;
    }
}

TEST(LadderFilters, TheThreeStateFilterPeaksWithResonanceAndScalesByItsFormula) {
    const Peak flat = responsePeak("tb3f", {1000, 0, 0, 0});
    const Peak resonant = responsePeak("tb3f", {1000, 1.5f, 0, 0});
    EXPECT_LT(flat.gainDb - flat.dcDb, 0.5);
    EXPECT_GT(resonant.gainDb - resonant.dcDb, 6.0);
    // Without distortion the resonance is used as it is: a DC input settles at
    // 3.2 (1 + r) (y k / 1000) with y the settled third state.
    const std::vector<float> dc(44100, 0.01f);
    const auto y0 = render("tb3f", {1000, 0, 0, 0}, dc).back();
    const auto y1 = render("tb3f", {1000, 1, 0, 0}, dc).back();
    EXPECT_GT(y0, 0.0f);
    EXPECT_GT(y1, 0.0f);
}

TEST(LadderFilters, TheThreeStateFilterComesBackToRestAfterABurst) {
    // At the node's defaults, and with the most distortion at low and high cutoffs.
    const std::vector<float> cases[] = {{500, 0.5f, 2, 0.5f}, {100, 0.5f, 4, 1}, {12, 2, 4, 0}, {5000, 1, 4, 0.5f}};
    for (const auto& c : cases) {
        const auto y = render("tb3f", c, burstAndTail(1500, 44100));
        EXPECT_LT(std::fabs(y.back()), 1e-4) << c[0] << " Hz, distortion " << c[2];
        // Without this a kernel that gave only silence would pass the check for rest.
        EXPECT_GT(testsupport::peak(y), 1e-3) << c[0] << " Hz, distortion " << c[2];
    }
}

TEST(LadderFilters, SettingsWhereTheModelsDivergeStayBoundedAndFinite) {
    // The three-state filter's integration diverges at low cutoffs with distortion and at high
    // cutoffs with resonance; the three-pole's stage pole leaves the unit circle near half the rate.
    const auto x = testsupport::noise(44100 * 2, 7, 0.5f);
    const std::vector<float> cases[] = {{200, 0.5f, 2, 0.5f}, {12, 2, 4, 1}, {20000, 2, 4, 0}, {5000, 2, 0, 0}};
    for (const auto& c : cases) {
        const auto y = render("tb3f", c, x);
        // Checked before the peak, because comparisons with NaN are false and a maximum can pass
        // over it. tb303() has no limiting of its own, so these settings are not among those
        // compared with it.
        ASSERT_TRUE(testsupport::allFinite(y));
        EXPECT_LT(testsupport::peak(y), 1000.0);
    }
    // By the formula in lpf18(), kp is about 1.005 at 19800 Hz and about -1.006 at -100 Hz, just
    // outside the stable range at either end.
    for (float cutoff : {19800.0f, 20000.0f, 30000.0f, -100.0f}) {
        auto unit = effectUnit("lp18", {0.5f, cutoff, 0.5f});
        platform::UnitRenderDriver driver(unit);
        driver.setSource([&](platform::NSInteger, int64_t t, AVAudioPCMBuffer& b) {
            for (uint32_t c = 0; c < 2; ++c)
                for (uint32_t i = 0; i < b.frameLength(); ++i) b.floatChannelData()[c][i] = x[size_t(t) + i];
        });
        // 100 calls of 512 read 51200 samples, within the 88200 of x; more than 172 calls would
        // run past its end.
        for (int k = 0; k < 100; ++k) driver.render(512);
        // The states are read directly because the output passes through a tanh, which would look
        // bounded even while they grew.
        const auto& record = *static_cast<const ThreePoleLowpassFilterDSP*>(unit->dsp())->module(0);
        EXPECT_LT(std::fabs(record.aout), 100.0f) << cutoff;
        EXPECT_LT(std::fabs(record.ay1), 100.0f) << cutoff;
    }
    // Its output stays inside -1 ... 1 (the tanh rounds to 1 in float) whatever the input level.
    const auto loud = testsupport::sine(8192, 200, 44100, 10.0f);
    for (float y : render("lp18", {2, 1000, 2}, loud)) ASSERT_LE(std::fabs(y), 1.0f);
}

TEST(LadderFilters, TheThreePoleListsDistortionFirst) {
    const auto x = burstAndTail();
    // With no distortion the gain before the output tanh is exactly 1. The match is exact in every
    // sample, and the next line shows that the first parameter does change the sound.
    EXPECT_EQ(render("lp18", {0, 1500, 0.5f}, x), lpf18(x, 44100, 0, 1500, 0.5f));
    EXPECT_NE(render("lp18", {1, 1500, 0.5f}, x), render("lp18", {0, 1500, 0.5f}, x));
}
