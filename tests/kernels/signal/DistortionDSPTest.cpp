/*
 * Checks three distortion effects, chosen by the codes clip, dist and btcr, against plain
 * reference functions and against properties of their output. The first test gives the same
 * parameters to the rendered effect and to its reference. The later tests pin down ceilings,
 * harmonics, step sizes and hold timing. Each reference call processes a whole signal from a fresh
 * state, so it stands for one channel rendered from its first frame.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/testsupport/kernels/EffectKernelRender.h"

using namespace testsupport;

namespace {

// Inside the limits the curve is part of a sine that meets lim with zero slope, because k scales x
// = lim to pi/2. With lim 0, k is infinite, but every finite x then takes a clamped branch and the
// sine is not evaluated.
std::vector<float> clip(const std::vector<float>& x, float lim) {
    const float k = float(testsupport::kPi / (2.0 * double(lim)));
    std::vector<float> y(x.size());
    for (size_t n = 0; n < x.size(); ++n)
        y[n] = x[n] >= lim ? lim : x[n] <= -lim ? -lim : float(std::sin(double(x[n] * k)) * double(lim));
    return y;
}

// With both shapes zero the quotient is 2 tanh(P x), which the 0.5 turns into Q tanh(P x). Far
// from zero the curve tends to Q exp(S1 x) on the positive side and -Q exp(S2 x) on the negative
// side. The exponentials overflow double beyond an exponent of about 709, which pre 10 reaches
// near |x| = 10.8.
std::vector<float> tanhDistortion(const std::vector<float>& x, float pre, float post, float pos, float neg) {
    const float P = float(double(pre) * 6.5536), Q = float(double(post) * 0.61035156);
    const float S1 = float(double(pos) * 4.096), S2 = float(double(neg) * 4.096);
    const float a = P + S1, b = S2 - P;
    std::vector<float> y(x.size());
    for (size_t n = 0; n < x.size(); ++n)
        y[n] = float((std::exp(double(x[n] * a)) - std::exp(double(x[n] * b))) / std::cosh(double(x[n] * P)) *
                     (double(Q) * 0.5));
    return y;
}

std::vector<float> bitCrusher(const std::vector<float>& x, int sr, float depth, float rate) {
    const float levels = float(std::pow(2.0, std::floor(double(depth))));
    const float incr = float(sr) / rate;
    float index = 0, held = 0;
    int counter = 0;
    std::vector<float> y(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        // Inputs from -0.5 to 0.5 map to 0 to 65536, and floor picks the step below. With depth 1,
        // 0.3 lands in step 1 and comes back as 0, while -0.3 lands in step 0 and comes back as
        // -0.5. Values outside that span are not clamped.
        const float u = x[n] * 65536.0f + 32768.0f;
        const float q = std::floor(float(double(levels) * (1.0 / 65536.0) * double(u)));
        const float v = float(double(q) * (65536.0 / double(levels)) - 32768.0);
        // The comparison is strict, so frame 0 outputs the initial 0 and the first value is taken
        // at frame 1. The index keeps its fraction between takes, so the average hold matches incr
        // even when incr is not whole.
        if (index < float(counter)) {
            index += incr;
            held = v;
        }
        ++counter;
        y[n] = held * (1.0f / 65536.0f);
    }
    return y;
}

// Level in dB of the k-th harmonic of `hz` relative to the fundamental.
double harmonicDb(const std::vector<float>& y, double hz, int k) {
    return testsupport::toDecibels(testsupport::spectrumMagnitude(y, k * hz, 44100) /
                                   testsupport::spectrumMagnitude(y, hz, 44100));
}

}  // namespace

TEST(Distortions, MatchTheirEquations) {
    for (float lim : {1.0f, 0.3f, 0.05f})
        expectMatchesReference("clip", {lim}, [&](const auto& x) { return clip(x, lim); });
    const float shapes[][4] = {{2, 0.5f, 0, 0}, {10, 1, 3, -2}, {0.5f, 4, -10, 10}, {1, 10, 1, 1}};
    for (const auto& s : shapes)
        expectMatchesReference("dist", {s[0], s[1], s[2], s[3]},
                               [&](const auto& x) { return tanhDistortion(x, s[0], s[1], s[2], s[3]); });
    // Depth 4.7 floors to 16 levels. Rate 1 gives an increment of 44100, so the value taken at
    // frame 1 is held for that many frames.
    const std::pair<float, float> crushers[] = {{8, 10000}, {1, 44100}, {16, 3000}, {4.7f, 20000}, {24, 1}};
    for (auto [depth, rate] : crushers)
        expectMatchesReference("btcr", {depth, rate}, [&](const auto& x) { return bitCrusher(x, 44100, depth, rate); });
}

TEST(Distortions, TheClipperNeverExceedsItsCeiling) {
    const auto loud = testsupport::sine(4410, 100, 44100, 3.0f);
    for (float lim : {1.0f, 0.5f, 0.1f}) {
        const auto y = render("clip", {lim}, loud);
        EXPECT_EQ(testsupport::peak(y), lim) << lim;
        for (size_t n = 0; n < loud.size(); ++n) {
            if (loud[n] >= lim) {
                ASSERT_EQ(y[n], lim);
            }
            if (loud[n] <= -lim) {
                ASSERT_EQ(y[n], -lim);
            }
        }
    }
    EXPECT_NEAR(render("clip", {1}, {0.5f})[0], 0.70710678f, 1e-6);
    for (float y : render("clip", {0}, testsupport::noise(256, 3))) ASSERT_EQ(std::fabs(y), 0.0f);
}

TEST(Distortions, TanhShapesSetTheHarmonics) {
    // Defaults: 0.30517578 tanh(13.1072 x).
    const auto x = testsupport::noise(2048, 4, 0.3f);
    const auto y = render("dist", {2, 0.5f, 0, 0}, x);
    for (size_t n = 0; n < x.size(); ++n) ASSERT_NEAR(y[n], 0.30517578 * std::tanh(13.1072 * double(x[n])), 1e-6);
    // Equal shapes keep the curve odd: no even harmonics. Unequal ones bend the half-waves apart.
    const auto sine = testsupport::sine(32768, 441, 44100, 0.2f);
    const auto symmetric = render("dist", {1, 1, 0, 0}, sine);
    // The shapes 2 and -1 stretch the peaks of this 0.2 sine to about 2.91 and -1.28, and that
    // imbalance creates the second harmonic.
    const auto asymmetric = render("dist", {1, 1, 2, -1}, sine);
    EXPECT_LT(harmonicDb(symmetric, 441, 2), -100.0);
    EXPECT_GT(harmonicDb(symmetric, 441, 3), -40.0);
    EXPECT_GT(harmonicDb(asymmetric, 441, 2), -30.0);
    // More pregain, more distortion.
    EXPECT_GT(harmonicDb(render("dist", {4, 1, 0, 0}, sine), 441, 3), harmonicDb(symmetric, 441, 3) + 6.0);
    // Loud input at the top of the ranges overflows the plain form (inf / inf): the limit instead.
    for (float v : render("dist", {10, 10, 10, -10}, testsupport::sine(4410, 100, 44100, 20.0f)))
        ASSERT_TRUE(std::isfinite(v));
    // P x is about 1310 here, too large for exp in double, so the expected values are the limits Q
    // and -Q and not a call to the reference.
    const auto big = render("dist", {10, 1, 0, 0}, {20.0f, -20.0f});
    EXPECT_NEAR(big[0], 0.61035156f * 1.0f, 1e-6);
    EXPECT_NEAR(big[1], -0.61035156f * 1.0f, 1e-6);
}

TEST(Distortions, TheBitCrusherQuantisesToItsStepAndHoldsAtItsRate) {
    const auto x = testsupport::noise(8192, 5, 0.9f);
    for (float depth : {1.0f, 4.0f, 8.0f, 16.0f}) {
        const float step = std::pow(2.0f, -depth);
        for (float y : render("btcr", {depth, 44100}, x)) ASSERT_EQ(std::fmod(y, step), 0.0f) << depth;
    }
    // Depth 16 rounds down to a multiple of 2^-16; the first output is the initial held 0.
    const auto y16 = render("btcr", {16, 44100}, x);
    EXPECT_EQ(y16[0], 0.0f);
    for (size_t n = 1; n < x.size(); ++n) ASSERT_EQ(y16[n], std::floor(x[n] * 65536.0f) / 65536.0f) << n;
    // At 44.1 kHz and 10 kHz new values arrive at counters 1, 5, 9, 14, 18, ...: 4.41 frames each.
    const auto ramp = [] {
        // The ramp climbs about 2.7 steps of 2^-16 per frame, so after a hold of four or five
        // frames the new value differs from the old one and each take is visible as a change in
        // the output.
        std::vector<float> v(44100);
        for (size_t n = 0; n < v.size(); ++n) v[n] = -0.9f + 1.8f * float(n) / 44100.0f;
        return v;
    }();
    const auto held = render("btcr", {16, 10000}, ramp);
    std::vector<size_t> takes;
    for (size_t n = 1; n < held.size(); ++n)
        if (held[n] != held[n - 1]) takes.push_back(n);
    ASSERT_GE(takes.size(), 5u);
    EXPECT_EQ(std::vector<size_t>(takes.begin(), takes.begin() + 5), (std::vector<size_t>{1, 5, 9, 14, 18}));
    EXPECT_NEAR(double(takes.back() - takes.front()) / double(takes.size() - 1), 4.41, 0.01);
}

TEST(Distortions, ABitCrusherRateOfZeroHoldsAndRecovers) {
    auto unit = effectUnit("btcr", {16, 0});
    platform::UnitRenderDriver driver(unit);
    const auto x = testsupport::noise(44100, 6);
    driver.setSource([&](platform::NSInteger, int64_t t, AVAudioPCMBuffer& b) {
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < b.frameLength(); ++i) b.floatChannelData()[c][i] = x[(size_t(t) + i) % x.size()];
    });
    driver.render(512);
    driver.render(512);
    // This pointer is read again after the third render, so the test relies on the driver reusing
    // its output buffer.
    const float* out = driver.output().floatChannelData()[0];
    for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(out[i], out[0]) << i;  // one value, held
    ASSERT_TRUE(std::isfinite(out[0]));
    unit->dsp()->setParameter(1, 44100, true);
    driver.render(512);
    // Back at the full rate, the next frames follow the input again.
    for (uint32_t i = 2; i < 512; ++i) ASSERT_EQ(out[i], std::floor(x[1024 + i] * 65536.0f) / 65536.0f) << i;
}
