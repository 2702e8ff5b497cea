/*
 * Checks four second-order filter kernels, chosen by the codes btlp, bthp, btbp and btbr, in three
 * ways: against a recursion computed here, by measured gain at chosen frequencies, and by
 * behaviour at extreme settings. Section holds one set of coefficients and two state values;
 * lowOrHighPass and bandPassOrReject fill a fresh one and run a whole signal through it, and the
 * first test hands them to expectMatchesReference as lambdas. bandEdges supplies the frequencies
 * for the band gain test. Later tests render through a unit, and one of them reads the kernel's
 * state directly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kernels/signal/LowPassButterworthFilterDSP.h"
#include "tests/testsupport/kernels/EffectKernelRender.h"

using namespace testsupport;

namespace {

constexpr double kSqrt2 = 1.4142135623730951;

// The shared recursion and the four coefficient sets, evaluated directly.
struct Section {
    // z1 and z2 hold the last two values of t, not past inputs or outputs, so the feedback and
    // feedforward halves share one delay line. They start at 0, so a new signal needs a new
    // Section.
    float a1 = 0, a2 = 0, a3 = 0, a4 = 0, a5 = 0, z1 = 0, z2 = 0;
    float run(float x) {
        const float t = std::fma(-a5, z2, std::fma(-a4, z1, x));
        const float y = std::fma(a3, z2, std::fma(a1, t, a2 * z1));
        // z2 has to take the old z1 before z1 is overwritten; the other way round both would hold
        // t and the two-sample delay would be lost.
        z2 = z1;
        z1 = t;
        return y;
    }
};

std::vector<float> lowOrHighPass(const std::vector<float>& x, int sr, float f, bool high) {
    const float pidsr = float(testsupport::kPi / double(sr));
    const float p = f * pidsr;
    // The tangent places the -3 dB point exactly at f despite the frequency warping of the digital
    // filter. For a low-pass at f = 11025 and sr = 44100, C = 1, a1 = 1 / (2 + 1.414) = 0.293, a4
    // = 0 and a5 = 0.172, so the gain at DC is 4 x 0.293 / 1.172 = 1.
    const float C = high ? float(std::tan(double(p))) : float(1.0 / std::tan(double(p)));
    const float C2 = C * C;
    Section s;
    s.a1 = float(1.0 / (std::fma(kSqrt2, double(C), 1.0) + double(C2)));
    s.a2 = high ? -(s.a1 + s.a1) : s.a1 + s.a1;
    s.a3 = s.a1;
    s.a4 = high ? 2.0f * (C2 - 1.0f) * s.a1 : 2.0f * (1.0f - C2) * s.a1;
    s.a5 = float((std::fma(-kSqrt2, double(C), 1.0) + double(C2)) * double(s.a1));
    std::vector<float> y(x.size());
    for (size_t n = 0; n < x.size(); ++n) y[n] = s.run(x[n]);
    return y;
}

std::vector<float> bandPassOrReject(const std::vector<float>& x, int sr, float f, float bw, bool reject) {
    const float pidsr = float(testsupport::kPi / double(sr));
    const float tpidsr = float(2 * testsupport::kPi / double(sr));
    const float b = bw * pidsr;
    // C depends on the bandwidth alone and D on the centre alone, so either can change without
    // moving the other.
    const float C = reject ? float(std::tan(double(b))) : float(1.0 / std::tan(double(b)));
    const float D = float(2.0 * std::cos(double(f * tpidsr)));
    Section s;
    s.a1 = float(1.0 / (1.0 + double(C)));
    if (reject) {
        s.a2 = -(D * s.a1);
        s.a3 = s.a1;
        s.a4 = s.a2;
        s.a5 = (1.0f - C) * s.a1;
    } else {
        // a2 keeps its initial 0 here. With a3 = -a1 the feedforward sum cancels both at DC and at
        // half the rate.
        s.a3 = -s.a1;
        s.a4 = -(C * D) * s.a1;
        s.a5 = (C - 1.0f) * s.a1;
    }
    std::vector<float> y(x.size());
    for (size_t n = 0; n < x.size(); ++n) y[n] = s.run(x[n]);
    return y;
}

// The -3 dB edges of the digital band: 2 pi bw / sr apart, centred so that
// cos(centre) = cos(mid) / cos(half width).
std::pair<double, double> bandEdges(double fc, double bw, double sr) {
    // For fc = 1000, bw = 100 at 44100 Hz, mid lies near 1001.2 Hz, giving edges of about 951.2
    // and 1051.2 Hz rather than 950 and 1050.
    const double half = testsupport::kPi * bw / sr;
    const double mid = std::acos(std::cos(2 * testsupport::kPi * fc / sr) * std::cos(half));
    return {(mid - half) * sr / (2 * testsupport::kPi), (mid + half) * sr / (2 * testsupport::kPi)};
}

}  // namespace

TEST(ButterworthFilters, MatchTheDifferenceEquations) {
    for (int sr : {44100, 48000}) {
        for (float f : {12.0f, 200.0f, 1000.0f, 5000.0f, 20000.0f}) {
            expectMatchesReference(
                "btlp", {f}, [&](const auto& x) { return lowOrHighPass(x, sr, f, false); }, sr);
            expectMatchesReference(
                "bthp", {f}, [&](const auto& x) { return lowOrHighPass(x, sr, f, true); }, sr);
        }
        // The reference needs bandwidths below half the rate: 20000 at 44100 gives b = 1.42, still
        // under pi / 2, where the tangent would change sign. The last pair is also far wider than
        // its centre frequency.
        const std::pair<float, float> bands[] = {{2000, 100}, {3000, 2000}, {50, 10}, {15000, 5000}, {300, 20000}};
        for (auto [f, bw] : bands) {
            expectMatchesReference(
                "btbp", {f, bw}, [&](const auto& x) { return bandPassOrReject(x, sr, f, bw, false); }, sr);
            expectMatchesReference(
                "btbr", {f, bw}, [&](const auto& x) { return bandPassOrReject(x, sr, f, bw, true); }, sr);
        }
    }
}

TEST(ButterworthFilters, LowAndHighPassAreThreeDecibelsDownAtTheCutoff) {
    for (float f : {100.0f, 1000.0f, 8000.0f}) {
        // At the cutoff the amplitude is 1 / sqrt(2), and 20 log10 of that is -3.01 dB.
        EXPECT_NEAR(sineGainDb("btlp", {f}, f), -3.01, 0.05) << f;
        EXPECT_NEAR(sineGainDb("bthp", {f}, f), -3.01, 0.05) << f;
        // Second order: 12 dB per octave well past the corner, flat well inside the pass band.
        EXPECT_NEAR(sineGainDb("btlp", {f}, f / 8), 0.0, 0.05) << f;
        EXPECT_NEAR(sineGainDb("bthp", {f}, f * 2.5), 0.0, 0.3) << f;
        // A second-order slope gives about -16 dB at 2.5 times the cutoff, and warping only
        // steepens it. The factor 2.5 keeps the highest probe, 20000 Hz, below half the rate.
        EXPECT_LT(sineGainDb("btlp", {f}, f * 2.5), -14.0) << f;
        // Two octaves below the corner the slope gives 10 log10(1 + 4^4), about 24.1 dB of loss,
        // so -23 leaves a decibel of margin.
        EXPECT_LT(sineGainDb("bthp", {f}, f / 4), -23.0) << f;
    }
    EXPECT_LT(sineGainDb("btlp", {200}, 1000), -24.0);
}

TEST(ButterworthFilters, BandFiltersAreThreeDecibelsDownAtTheBandEdges) {
    const std::pair<float, float> bands[] = {{1000, 100}, {2000, 400}, {5000, 2000}};
    for (auto [fc, bw] : bands) {
        const auto [lo, hi] = bandEdges(fc, bw, 44100);
        EXPECT_NEAR(sineGainDb("btbp", {fc, bw}, fc), 0.0, 0.05) << fc;
        EXPECT_NEAR(sineGainDb("btbp", {fc, bw}, lo), -3.01, 0.1) << fc;
        EXPECT_NEAR(sineGainDb("btbp", {fc, bw}, hi), -3.01, 0.1) << fc;
        EXPECT_NEAR(sineGainDb("btbr", {fc, bw}, lo), -3.01, 0.1) << fc;
        EXPECT_NEAR(sineGainDb("btbr", {fc, bw}, hi), -3.01, 0.1) << fc;
        EXPECT_LT(sineGainDb("btbr", {fc, bw}, fc), -40.0) << fc;
    }
}

TEST(ButterworthFilters, DirectCurrentSettlesAtOneThroughTheLowPassAndAtZeroThroughTheOthers) {
    const std::vector<float> dc(44100, 0.5f);
    // The last sample of a one-second constant stands for the settled value. The band-reject keeps
    // DC as the low-pass does, since its feedforward and feedback sums are both (2 - D) x a1.
    EXPECT_NEAR(render("btlp", {1000}, dc).back(), 0.5f, 1e-4);
    EXPECT_NEAR(render("bthp", {1000}, dc).back(), 0.0f, 1e-4);
    EXPECT_NEAR(render("btbp", {1000, 100}, dc).back(), 0.0f, 1e-4);
    EXPECT_NEAR(render("btbr", {1000, 100}, dc).back(), 0.5f, 1e-4);
}

TEST(ButterworthFilters, AZeroSettingSilencesThoseWithNothingToPassAndPassesTheBandReject) {
    const auto x = testsupport::noise(2048, 3);
    // The comparison is exact: a zero cutoff has to give true zeros from the first frame, not a
    // decaying tail.
    for (const char* code : {"btlp", "bthp"})
        for (float y : render(code, {0}, x)) ASSERT_EQ(y, 0.0f) << code;
    for (float y : render("btbp", {2000, 0}, x)) ASSERT_EQ(y, 0.0f);
    // A band of no width takes nothing out of the signal.
    EXPECT_EQ(render("btbr", {3000, 0}, x), x);
}

TEST(ButterworthFilters, ACutoffOfZeroFreezesTheStateUntilItRises) {
    auto unit = effectUnit("btlp", {500});
    platform::UnitRenderDriver driver(unit);
    const auto x = testsupport::noise(4096, 4);
    driver.setSource([&](platform::NSInteger, int64_t t, AVAudioPCMBuffer& b) {
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < b.frameLength(); ++i) b.floatChannelData()[c][i] = x[(size_t(t) + i) % x.size()];
    });
    driver.render(512);
    const auto& kernel = *static_cast<LowPassButterworthFilterDSP*>(unit->dsp());
    // Copied by value before the next render, because kernel refers to the live object. Equality
    // after the zero-cutoff call then shows that 512 frames of noise left both state values
    // untouched, and the inequality at the end shows that the filter runs again.
    const float z1 = kernel.module(0)->a[6], z2 = kernel.module(0)->a[7];
    unit->dsp()->setParameter(0, 0, true);
    driver.render(512);
    EXPECT_EQ(kernel.module(0)->a[6], z1);
    EXPECT_EQ(kernel.module(0)->a[7], z2);
    unit->dsp()->setParameter(0, 500, true);
    driver.render(512);
    EXPECT_NE(kernel.module(0)->a[6], z1);
}

TEST(ButterworthFilters, SettingsTheSectionCannotRepresentStayStableAndAudible) {
    // Above half the rate (a 20 kHz cutoff at 32 kHz), at the lowest cutoffs at high rates, and
    // at bandwidths far narrower than a hertz, the output stays bounded and keeps its level.
    const auto noise = testsupport::noise(32000 * 4, 5);
    struct Case {
        const char* code;
        std::vector<float> parameters;
        double rate;
        // A lower bound of 0 is met by any finite output, so those cases check only that the
        // signal stays finite and bounded.
        double lowestRms;
    };
    // Put straight into the equations above, 20000 Hz at 32000 gives p = 1.96, past pi / 2, so C =
    // -0.414 and a5 = 3. Such feedback would grow without limit, which is what the peak bound
    // catches.
    const Case cases[] = {{"btlp", {20000}, 32000, 0.25},       {"bthp", {20000}, 32000, 0.0},
                          {"btlp", {12}, 192000, 0.0},          {"btlp", {0.001f}, 44100, 0.0},
                          {"btbp", {1000, 0.001f}, 44100, 0.0}, {"btbr", {1000, 0.001f}, 44100, 0.25},
                          {"btbr", {100, 30000}, 44100, 0.0}};
    for (const auto& c : cases) {
        const auto y = renderUnit(effectUnit(c.code, c.parameters, c.rate), {noise}, noise.size()).out[0];
        ASSERT_TRUE(testsupport::allFinite(y)) << c.code;
        EXPECT_LT(testsupport::peak(y), 4.0) << c.code << " " << c.rate;
        EXPECT_GE(testsupport::rms(y), c.lowestRms) << c.code << " " << c.rate;
    }
    // At the lowest in-range cutoff at 192 kHz the low-pass still passes DC within a decibel.
    const std::vector<float> dc(192000 * 4, 0.5f);
    // Here 1 + a4 + a5 should equal 4 x a1, about 1.5e-7, which is close to a single float step of
    // a4. Rounding of the coefficients alone could therefore shift the DC gain by decibels.
    const auto y = renderUnit(effectUnit("btlp", {12}, 192000), {dc}, dc.size()).out[0];
    EXPECT_NEAR(testsupport::toDecibels(y.back() / 0.5), 0.0, 1.0);
}
