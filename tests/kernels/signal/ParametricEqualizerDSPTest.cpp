/*
 * Checks four equalizer kernels, three modes of one second-order section and an allpass-based
 * band, against direct evaluations of their difference equations. The reference functions take the
 * same input and settings as the kernels and are compared through expectMatchesReference. The
 * remaining tests need no reference: they measure sine gains at chosen frequencies, feed extreme
 * settings, and confirm that the filter mode outlives a reset.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kernels/signal/LowShelfParametricEqualizerFilterDSP.h"
#include "kernels/signal/PeakingParametricEqualizerFilterDSP.h"
#include "tests/testsupport/kernels/EffectKernelRender.h"

using namespace testsupport;

namespace {

// The second-order section in each of its three modes, evaluated directly.
std::vector<float> pareq(const std::vector<float>& x, int sr, float fc, float v, float q, int mode) {
    // Angular frequency in radians per sample; the tangent of its half below is the bilinear
    // transform's prewarping, which puts the corner or centre exactly at fc.
    const float w = fc * float(2 * testsupport::kPi / double(sr));
    float k, k2, kq;
    double B0, B1, B2, A1;
    if (mode == 0) {
        k = float(std::tan(double(w * 0.5f)));
        k2 = k * k;
        const float r = v * k / q;
        kq = k / q;
        // Numerator and denominator differ just in the middle term, v k / q against k / q, so v =
        // 1 makes them equal and the section transparent.
        B0 = 1.0 + double(r) + double(k2);
        B1 = 2.0 * (double(k2) - 1.0);
        B2 = 1.0 - double(r) + double(k2);
        A1 = B1;
    } else {
        // The high shelf is the low shelf mirrored about a quarter of the sample rate: w becomes
        // pi - w here, and the odd coefficients change sign through the factor of -2 below.
        k = float(std::tan(double(mode == 1 ? w * 0.5f : (float(testsupport::kPi) - w) * 0.5f)));
        // At v = 1 this is sqrt(2), which equals 1/q for q = 0.7071; that is the one q at which a
        // shelf of unity gain cancels out.
        const float s = float(std::sqrt(double(2.0f * v)));
        k2 = k * k;
        const float vk2 = v * k2, sk = s * k;
        kq = k / q;
        const double sign = mode == 1 ? 2.0 : -2.0;
        B0 = 1.0 + double(sk) + double(vk2);
        // For the low shelf at DC the numerator sums to 4 v k2 and the denominator to 4 k2,
        // leaving a gain of v.
        B1 = sign * (double(vk2) - 1.0);
        B2 = 1.0 - double(sk) + double(vk2);
        A1 = sign * (double(k2) - 1.0);
    }
    const float D = float(1.0 + double(kq) + double(k2));
    const float A2 = float(1.0 - double(kq) + double(k2));
    const float n = 1.0f / D;
    const float b0 = n * float(B0), b1 = n * float(B1), b2 = n * float(B2), a1 = n * float(A1), a2 = n * A2;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        float o = b1 * x1;
        // Each fused step rounds once, so regrouping these terms would change the last bits of the
        // result.
        o = std::fma(b0, x[i], o);
        o = std::fma(b2, x2, o);
        o = std::fma(-a1, y1, o);
        o = std::fma(-a2, y2, o);
        // The older values must move first: assigning x1 before x2 would lose the sample from two
        // steps back.
        x2 = x1, x1 = x[i], y2 = y1, y1 = o;
        y[i] = o;
    }
    return y;
}

// Builds the band from a second-order allpass. At the centre the allpass returns -x, so the output
// is gain times x; far away it returns x and the gain drops out. A gain of 1 gives x back at every
// frequency.
std::vector<float> eqfil(const std::vector<float>& x, int sr, float freq, float bw, float gain) {
    const double srf = double(float(sr));
    const float d = float(std::cos(double(freq) * 2 * testsupport::kPi / srf));
    const float c = float(std::tan(double(bw) * testsupport::kPi / srf));
    float z1 = 0, z2 = 0;
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const float a = float((1.0 - double(c)) / (1.0 + double(c)));
        const double l = (1.0 + double(a)) * double(d);
        const float w = float(std::fma(l, double(z1), double(x[i])) - double(z2 * a));
        // The allpass numerator is the denominator's coefficients in reverse order, which is what
        // keeps its magnitude at 1.
        const float ap = float(std::fma(-l, double(z1), double(a * w)) + double(z2));
        y[i] = std::fma(gain, x[i] - ap, x[i] + ap) * 0.5f;
        z2 = z1;
        z1 = w;
    }
    return y;
}

// Takes an amplitude ratio, not a power: 2 gives 6.02 dB.
double db(double linear) { return 20 * std::log10(linear); }

}  // namespace

TEST(ParametricEqualizers, MatchTheDifferenceEquations) {
    struct Case {
        float fc, v, q;
    };
    const Case cases[] = {{1000, 1, 0.707f}, {200, 4, 0.5f}, {5000, 0.25f, 2}, {12000, 10, 1.2f}, {12, 2, 0.707f}};
    const char* codes[] = {"peq0", "peq1", "peq2"};
    for (int sr : {44100, 48000})
        for (const auto& c : cases)
            for (int mode = 0; mode < 3; ++mode)
                expectMatchesReference(
                    codes[mode], {c.fc, c.v, c.q}, [&](const auto& x) { return pareq(x, sr, c.fc, c.v, c.q, mode); },
                    sr);
    // The bandwidth of 20,000 Hz is near half the rate: c comes to about 6.8 and a to -0.74, still
    // a stable section. A gain of 0 is a notch, and -50 inverts and boosts the band.
    const std::vector<float> bands[] = {{1000, 100, 10}, {300, 125, 0}, {8000, 2000, -50}, {12, 20000, 2}};
    for (const auto& p : bands) {
        expectMatchesReference("eqfl", p, [&](const auto& x) { return eqfil(x, 44100, p[0], p[1], p[2]); });
    }
}

TEST(ParametricEqualizers, NeutralGainPassesTheSignal) {
    const auto x = burstAndTail();
    // Peaking at any q; the shelves at q = 1/sqrt(2), where their numerator and denominator agree.
    const std::pair<const char*, float> cases[] = {
        {"peq0", 0.707f}, {"peq0", 1.7f}, {"peq1", 0.70710678f}, {"peq2", 0.70710678f}};
    for (auto [code, q] : cases) {
        const auto y = render(code, {1500, 1, q}, x);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(y[i], x[i], 4e-6) << code << " at " << i;  // float rounding of b0 = n x D
    }
    // With a gain of 1 the two halves, x - ap and x + ap, add up to 2x before the halving, so only
    // rounding is left.
    const auto y = render("eqfl", {1500, 200, 1}, x);
    for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i], 1e-6) << i;
}

TEST(ParametricEqualizers, PeakingGainHoldsAtTheCentreAndNowhereFar) {
    for (float v : {0.25f, 2.0f, 5.0f})
        for (float q : {0.5f, 1.0f, 2.0f}) {
            // The gain at the centre does not depend on q, so one expectation serves the whole
            // inner loop: v = 0.25 must read -12.04 dB for each q.
            EXPECT_NEAR(sineGainDb("peq0", {1000, v, q}, 1000), db(v), 0.05) << v << " " << q;
            EXPECT_NEAR(sineGainDb("peq0", {1000, v, q}, 20), 0.0, 0.2) << v << " " << q;
        }
    for (float v : {0.0f, 0.5f, 10.0f}) {
        const double atCentre = sineGainDb("eqfl", {2000, 100, v}, 2000);
        // A gain of 0 has no finite decibel value, so the notch gets an upper bound in place of a
        // target.
        if (v == 0.0f)
            EXPECT_LT(atCentre, -30.0);
        else
            EXPECT_NEAR(atCentre, db(v), 0.05) << v;
        EXPECT_NEAR(sineGainDb("eqfl", {2000, 100, v}, 200), 0.0, 0.1) << v;
    }
}

TEST(ParametricEqualizers, ShelvesReachTheirGainAtTheFarEndAndLeaveTheOtherAlone) {
    // Low shelf at 500 Hz, gain 2 (+6 dB): the lows lifted, the highs untouched.
    EXPECT_NEAR(sineGainDb("peq1", {500, 2, 0.707f}, 20), 6.02, 0.3);
    EXPECT_NEAR(sineGainDb("peq1", {500, 2, 0.707f}, 15000), 0.0, 0.3);
    EXPECT_NEAR(sineGainDb("peq2", {5000, 2, 0.707f}, 20000), 6.02, 0.5);
    EXPECT_NEAR(sineGainDb("peq2", {5000, 2, 0.707f}, 100), 0.0, 0.3);
    // At the corner, with q = 0.707, the analogue prototype gives sqrt((G^2 + 1) / 2).
    for (float v : {0.5f, 4.0f}) {
        // For v = 4 this is sqrt(8.5), or 9.29 dB; for v = 0.5 it is -2.04 dB. Both shelves share
        // the value.
        const double corner = db(std::sqrt((double(v) * v + 1) / 2));
        EXPECT_NEAR(sineGainDb("peq1", {1000, v, 0.707f}, 1000), corner, 0.1) << v;
        EXPECT_NEAR(sineGainDb("peq2", {1000, v, 0.707f}, 1000), corner, 0.1) << v;
    }
}

TEST(ParametricEqualizers, AQOfZeroIsFiniteAndKeepsTheSignalAudible) {
    const auto x = testsupport::noise(8192, 6);
    for (const char* code : {"peq0", "peq1", "peq2"}) {
        const auto y = render(code, {1000, 1, 0}, x);
        ASSERT_TRUE(testsupport::allFinite(y)) << code;
        EXPECT_GT(testsupport::rms(y), 0.1 * testsupport::rms(x)) << code;
        EXPECT_LT(testsupport::peak(y), 4.0) << code;
    }
    // A peaking band of q 0 is as wide as it gets: the gain applies across the band.
    EXPECT_NEAR(sineGainDb("peq0", {1000, 2, 0}, 1000), 6.02, 0.05);
    // The equalizer band of no width, and bands past half the rate, stay finite and stable.
    for (const std::vector<float>& p : {std::vector<float>{1000, 0, 10}, {1000, 30000, 10}}) {
        // At 32 kHz the 30,000 Hz band put straight into eqfil's formulas gives c = -0.199 and a =
        // 1.50, poles outside the unit circle, so the peak bound fails if the kernel uses that
        // width as it stands.
        const auto y = render("eqfl", p, x, 32000);
        ASSERT_TRUE(testsupport::allFinite(y));
        EXPECT_LT(testsupport::peak(y), 40.0);
    }
}

TEST(ParametricEqualizers, TheModeSurvivesReset) {
    auto unit = effectUnit("peq1", {500, 4, 0.707f});
    platform::UnitRenderDriver driver(unit);
    driver.setSource([](platform::NSInteger, int64_t, AVAudioPCMBuffer& b) {
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < b.frameLength(); ++i) b.floatChannelData()[c][i] = 0.5f;
    });
    driver.render(512);
    unit->reset();
    // Nine blocks of 5,512 frames, more than a second, let the filter settle on the constant
    // before its output is read.
    driver.render(44100 / 8);
    for (int k = 0; k < 8; ++k) driver.render(44100 / 8);
    const auto& kernel = *static_cast<LowShelfParametricEqualizerFilterDSP*>(unit->dsp());
    EXPECT_EQ(kernel.module(0)->mode, 1.0f);
    EXPECT_EQ(kernel.module(1)->mode, 1.0f);
    // Still a low shelf: DC comes out four times louder.
    EXPECT_NEAR(driver.output().floatChannelData()[0][100], 2.0f, 1e-3);
}
