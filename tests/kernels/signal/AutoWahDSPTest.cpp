#include <gtest/gtest.h>

#include <cmath>

#include "kernels/signal/AutoWahDSP.h"
#include "tests/testsupport/kernels/EffectKernelRender.h"

using namespace testsupport;

namespace {

// The wah's equations for one channel, with the dry weight 1 - mix x wah.
std::vector<float> autowah(const std::vector<float>& x, int sr, float wah, float mix, float level) {
    const float rate = float(sr);
    const float radius = 1413.72f / rate, envPole = std::exp(-100.0f / rate), peakPole = std::exp(-10.0f / rate);
    const float angle = 2827.43f / rate;
    const float wet = 0.01f * (mix * 100.0f);
    const float dry = 1.0f - wet * wah, k = -(wet * level);
    float p = 0, v = 0, a1 = 0, a2 = 0, g = 0, y1 = 0, y2 = 0;
    std::vector<float> out(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        const float l = std::fabs(x[n]);
        p = std::max(l, peakPole * p + (1.0f - peakPole) * l);
        v = envPole * v + (1.0f - envPole) * p;
        const float e = std::min(v, 1.0f);
        const float t = float(std::pow(2.0, double(2.3f * e)));
        const float R = float(1.0 - double(radius * t) / std::pow(2.0, 2.0 * (1.0 - double(e)) + 1.0));
        a1 = 0.999f * a1 + 0.001f * (-2.0f * R * float(std::cos(double(angle * t))));
        a2 = 0.999f * a2 + 0.001f * (R * R);
        g = 0.999f * g + 0.0001f * float(std::pow(2.0, 2.0 * double(e)));
        const float y = -(a1 * y1 + a2 * y2 + k * g * x[n]);
        out[n] = wah * (y - y1) + dry * x[n];
        y2 = y1;
        y1 = y;
    }
    return out;
}

// The centre frequency the resonator's smoothed coefficients put its poles at.
double centreHz(const sp_autowah& m, double sr) {
    const double a1 = m.faust->a1[1], a2 = m.faust->a2[1];
    return std::acos(-a1 / (2 * std::sqrt(a2))) * sr / (2 * testsupport::kPi);
}

}  // namespace

TEST(AutoWah, MatchesTheEquations) {
    const float cases[][3] = {{1, 1, 0.1f}, {0.5f, 0.7f, 1}, {0, 1, 0.1f}, {1, 0, 0.5f}, {0.3f, 0.3f, 0.3f}};
    for (const auto& c : cases)
        for (int sr : {44100, 48000})
            expectMatchesReference(
                "awah", {c[0], c[1], c[2]}, [&](const auto& x) { return autowah(x, sr, c[0], c[1], c[2]); }, sr);
}

TEST(AutoWah, TheDryPathIsNeverDoubled) {
    // Mix 0 is the input at unity whatever the wah; so is wah 0 at any mix.
    const auto x = testsupport::noise(8192, 14);
    for (float wah : {0.0f, 0.5f, 1.0f}) EXPECT_EQ(render("awah", {wah, 0, 0.5f}, x), x) << wah;
    for (float mix : {0.25f, 0.5f, 1.0f}) EXPECT_EQ(render("awah", {0, mix, 0.5f}, x), x) << mix;
    // Halfway, the level stays near the input's rather than rising towards +6 dB.
    const auto half = render("awah", {0.5f, 0.5f, 0.1f}, x);
    EXPECT_LT(testsupport::toDecibels(testsupport::rms(half) / testsupport::rms(x)), 1.0);
}

TEST(AutoWah, LouderInputSweepsTheCentreUp) {
    // The centre sits at 450 Hz x 2^(2.3 e) for an envelope e, which is limited to 1.
    const struct {
        float amplitude;
        double hz;
    } cases[] = {{0.0f, 450},
                 {0.25f, 450 * std::pow(2.0, 2.3 * 0.25)},
                 {0.5f, 450 * std::pow(2.0, 1.15)},
                 {1.0f, 450 * std::pow(2.0, 2.3)},
                 {3.0f, 450 * std::pow(2.0, 2.3)}};
    double previous = 0;
    for (const auto& c : cases) {
        auto unit = effectUnit("awah", {1, 1, 0.1f});
        // A constant level: the peak follower and the envelope settle on it.
        const std::vector<float> x(44100, c.amplitude);
        platform::UnitRenderDriver driver(unit);
        driver.setSource([&](platform::NSInteger, int64_t t, AVAudioPCMBuffer& b) {
            for (uint32_t ch = 0; ch < 2; ++ch)
                for (uint32_t i = 0; i < b.frameLength(); ++i) b.floatChannelData()[ch][i] = x[size_t(t) + i];
        });
        for (int k = 0; k < 80; ++k) driver.render(512);
        const double hz = centreHz(*static_cast<AutoWahDSP*>(unit->dsp())->module(0), 44100);
        EXPECT_NEAR(testsupport::cents(hz, c.hz), 0.0, 30.0) << c.amplitude;
        EXPECT_GE(hz, previous - 1e-6) << c.amplitude;
        previous = hz;
    }
}
