/*
 * Checks a resonant low-pass filter kernel and an equal-power panner kernel by rendering them
 * through their audio units. The filter's output is compared sample by sample with a plain
 * evaluation of its difference equations, and also measured as gain in dB at chosen frequencies.
 * Other tests drive a unit block by block to see what a reset clears and how a changed cutoff
 * glides, or sweep cutoffs past half the rate. The panner is held against cosine and sine gains
 * worked out in the test. Parameters are set before a unit renders, except where the glide itself
 * is tested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kernels/signal/KorgLowPassFilterDSP.h"
#include "kernels/signal/PannerDSP.h"
#include "platform/units/RawAPI.h"
#include "tests/testsupport/kernels/KernelTestSupport.h"

using namespace testsupport;

namespace {

// The filter's difference equations, evaluated directly, with the cutoff as the kernel hands it on
// (held below 0.49 times the rate).
std::vector<float> korgReference(const std::vector<float>& x, int sr, float cutoffParameter, float r, float saturation) {
    // The tangent below has its pole at half the rate, so the hold keeps it finite and positive.
    // At 44100 Hz a cutoff of 22050 becomes 21609, and g is then tan(0.49 pi), about 31.8.
    const float cutoff = std::min(cutoffParameter + -0.0001f, 0.49f * float(sr));
    const float T = 1.0f / float(sr);
    const float wd = float(double(cutoff) * 6.283185307179586);
    const float wa = float(double(2.0f / T) * std::tan(double(T * wd * 0.5f)));
    const float g = T * wa * 0.5f;
    const float G = float(double(g) / (1.0 + double(g)));
    const float lp2Feedback = float(double(std::fma(-r, G, r)) / (1.0 + double(g)));
    const float hpFeedback = float(-1.0 / (1.0 + double(g)));
    const float rG = r * G;
    // Solves the feedback loop for the present sample instead of delaying it by one. The divisor
    // equals 1 - rG(1 - G), and G(1 - G) is at most 0.25, so a resonance of 1.9 leaves it at 0.525
    // or more.
    const float alpha = float(1.0 / (1.0 - double(rG) + double(rG * G)));
    float s1 = 0, s2 = 0, s3 = 0;
    std::vector<float> y(x.size());
    for (size_t n = 0; n < x.size(); ++n) {
        // Each section adds v twice, once for its output and once for its state, which is the
        // trapezoidal rule. This first section stands outside the loop; the next two share the
        // feedback through s2 and s3.
        float v = (x[n] - s1) * G;
        const float y1 = s1 + v;
        s1 = y1 + v;
        float u = alpha * (y1 + (s2 * lp2Feedback + s3 * hpFeedback));
        // Zero saturation has to skip the tanh, because tanh(0 * u) would silence the filter
        // rather than leave it linear.
        if (saturation > 0) u = float(std::tanh(double(saturation * u)));
        v = (u - s2) * G;
        const float out = s2 + v;
        s2 = out + v;
        v = (out * r - s3) * G;
        const float w = s3 + v;
        s3 = w + v;
        // Multiplying by r and then by its reciprocal keeps the rounding of that path. At r = 0 it
        // would be zero times infinity, a NaN, so the output is taken directly.
        y[n] = r > 0 ? float(double(out * r) * (1.0 / double(r))) : out;
    }
    return y;
}

std::shared_ptr<TessalyAU> korg(float cutoff, float resonance, float saturation, double rate = 44100) {
    auto unit = instantiateAudioUnit(KernelUnitForm::effect, "klpf");
    unit->outputBusses()[0]->setFormat(*platform::AVAudioFormat::standard(rate, 2));
    unit->dsp()->setParameter(KorgLowPassFilterDSP::cutoffFrequencyAddress, cutoff, false);
    unit->dsp()->setParameter(KorgLowPassFilterDSP::resonanceAddress, resonance, false);
    unit->dsp()->setParameter(KorgLowPassFilterDSP::saturationAddress, saturation, false);
    return unit;
}

// Steady-state gain in dB of a sine through the filter.
double gainDb(float cutoff, float resonance, double frequency) {
    const size_t n = 16384;
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = 0.25f * float(std::sin(2 * kPi * frequency * double(i) / 44100));
    auto r = renderUnit(korg(cutoff, resonance, 0), {x}, n);
    double in = 0, out = 0;
    // Only the second half is measured, which gives the filter 8192 samples, about 0.19 s, to
    // settle.
    for (size_t i = n / 2; i < n; ++i) {
        in += double(x[i]) * x[i];
        out += double(r.out[0][i]) * r.out[0][i];
    }
    // These are sums of squares, hence the factor 10: half the amplitude gives a ratio of 0.25, or
    // -6.02 dB.
    return 10 * std::log10(out / in);
}

}  // namespace

TEST(KorgLowPassFilter, MatchesTheDifferenceEquationsOnANoiseBurst) {
    struct Case {
        float cutoff, resonance, saturation;
        int rate;
    };
    // The cases reach every branch of korgReference(): saturation 2 takes the tanh, resonance 0
    // takes the undivided output, and 22050 Hz meets the cutoff hold.
    const Case cases[] = {{1000, 1, 0, 44100},  {1200, 1.2f, 0, 44100}, {300, 1.9f, 0, 48000},
                          {5000, 0.5f, 2, 44100}, {800, 0, 0, 44100},    {22050, 1, 0, 44100}};
    auto x = testsupport::noiseBurst(1500, 11, 0.8f);
    x.resize(3000, 0.0f);  // and the tail after it
    for (const auto& c : cases) {
        auto r = renderUnit(korg(c.cutoff, c.resonance, c.saturation, c.rate), {x, x}, x.size());
        const auto expected = korgReference(x, c.rate, c.cutoff, c.resonance, c.saturation);
        for (size_t i = 0; i < x.size(); ++i) {
            ASSERT_NEAR(r.out[0][i], expected[i], 1e-6) << c.cutoff << " " << c.resonance << " at " << i;
            ASSERT_EQ(r.out[1][i], r.out[0][i]) << i;  // the channels are filtered alike and independently
            ASSERT_TRUE(std::isfinite(r.out[0][i]));
        }
    }
}

TEST(KorgLowPassFilter, TheCornerSitsAtTheCutoff) {
    for (float cutoff : {500.0f, 2000.0f, 8000.0f}) {
        // Without resonance: two matched one-pole sections, each 3 dB down at the (pre-warped) cutoff.
        EXPECT_NEAR(gainDb(cutoff, 0, cutoff / 16), 0.0, 0.1) << cutoff;
        EXPECT_NEAR(gainDb(cutoff, 0, cutoff), -6.02, 0.15) << cutoff;
        // The highest probe is 2.5 * 8000 = 20000 Hz, still below half the rate, so no sine here
        // aliases.
        EXPECT_LT(gainDb(cutoff, 0, cutoff * 2.5), -12.0) << cutoff;
        // With resonance the loop lifts the response around the corner, and it falls off above it.
        const double atCorner = gainDb(cutoff, 1.8f, cutoff);
        EXPECT_GT(atCorner, gainDb(cutoff, 1.8f, cutoff / 4) + 3.0) << cutoff;
        EXPECT_GT(atCorner, gainDb(cutoff, 1.8f, cutoff / 1.5)) << cutoff;
        EXPECT_GT(atCorner, gainDb(cutoff, 1.8f, cutoff * 1.5)) << cutoff;
    }
}

TEST(KorgLowPassFilter, ResonanceZeroPassesTheSignal) {
    std::vector<float> dc(8192, 0.5f);
    auto r = renderUnit(korg(1000, 0, 0), {dc}, dc.size());
    EXPECT_NEAR(r.out[0].back(), 0.5f, 1e-4);
    EXPECT_NEAR(r.out[1].back(), 0.5f, 1e-4);
}

TEST(KorgLowPassFilter, ResetClearsTheFilterStateButNotTheParameters) {
    auto unit = korg(800, 1.5f, 0);
    unit->reset();  // before allocation: nothing to clear
    platform::UnitRenderDriver driver(unit);
    std::vector<float> x = testsupport::noiseBurst(512, 8);
    bool silent = false;
    driver.setSource([&](platform::NSInteger, int64_t, AVAudioPCMBuffer& b) {
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < b.frameLength(); ++i) b.floatChannelData()[c][i] = silent ? 0.0f : x[i];
    });
    driver.render(512);
    // The source goes silent before the reset, so anything heard in the next block could come only
    // from state left in the filter. With zero state and zero input the equations give exact
    // zeros, hence the exact comparison.
    silent = true;
    ASSERT_EQ(platform::AudioUnitReset(unit->audioUnit(), platform::kAudioUnitScope_Global, 0), platform::noErr);
    driver.render(64);
    for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(driver.output().floatChannelData()[0][i], 0.0f) << i;
    EXPECT_EQ(unit->dsp()->getParameter(KorgLowPassFilterDSP::resonanceAddress), 1.5f);
}

TEST(KorgLowPassFilter, ACutoffChangeAfterAllocationGlides) {
    auto unit = korg(500, 1, 0);
    platform::UnitRenderDriver driver(unit);
    std::vector<float> x = testsupport::noiseBurst(4096, 2);
    driver.setSource([&x](platform::NSInteger, int64_t t, AVAudioPCMBuffer& b) {
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < b.frameLength(); ++i) b.floatChannelData()[c][i] = x[(size_t(t) + i) % x.size()];
    });
    driver.render(512);
    unit->dsp()->setParameter(0, 5000, false);
    auto& kernel = *static_cast<KorgLowPassFilterDSP*>(unit->dsp());
    driver.render(512);
    // The glide spans 881 samples. The first block after the change uses 512 and leaves 369, so
    // the following block finishes it and the value must equal the target exactly.
    EXPECT_EQ(kernel.parameters[0]->remaining, 881u - 512u);
    EXPECT_GT(kernel.parameters[0]->current(), 500.0f);
    EXPECT_LT(kernel.parameters[0]->current(), 5000.0f);
    driver.render(512);
    EXPECT_EQ(kernel.parameters[0]->current(), 5000.0f);
}

TEST(Panner, MatchesTheEqualPowerLaw) {
    // Each channel gets its own noise, so swapped or mixed channels would not match.
    const auto left = testsupport::noiseBurst(1024, 21);
    const auto right = testsupport::noiseBurst(1024, 22);
    for (float pan : {-1.0f, -0.3f, 0.0f, 0.6f, 1.0f}) {
        auto unit = instantiateAudioUnit(KernelUnitForm::effect, "pan2");
        unit->dsp()->setParameter(PannerDSP::panAddress, pan, false);
        auto r = renderUnit(unit, {left, right}, left.size());
        // Maps -1 ... 1 to 0 ... 1 and then to a quarter turn. A pan of -0.3 gives p = 0.35 and
        // theta about 0.55, so the gains are about 0.853 left and 0.522 right.
        const float p = float((double(pan) + 1.0) * 0.5);
        const float theta = float(double(p) * (kPi / 2));
        const double gl = std::cos(double(theta)), gr = std::sin(double(theta));
        EXPECT_NEAR(gl * gl + gr * gr, 1.0, 1e-12);
        for (size_t i = 0; i < left.size(); ++i) {
            ASSERT_NEAR(r.out[0][i], float(gl * double(left[i])), 1e-6) << pan << " at " << i;
            ASSERT_NEAR(r.out[1][i], float(gr * double(right[i])), 1e-6) << pan << " at " << i;
        }
    }
}

TEST(Panner, EndsAndCentre) {
    std::vector<float> ones(64, 1.0f);
    const struct {
        float pan;
        double left, right;
    } cases[] = {{-1, 1.0, 0.0}, {0, 0.70710678, 0.70710678}, {1, 0.0, 1.0}};
    for (const auto& c : cases) {
        auto unit = instantiateAudioUnit(KernelUnitForm::effect, "pan2");
        unit->dsp()->setParameter(0, c.pan, false);
        auto r = renderUnit(unit, {ones}, 64);
        // Both outputs are fed from the one input vector. A tolerance is needed at the ends: with
        // theta rounded to float as above, the cosine at pan 1 is about -4e-8, not 0.
        EXPECT_NEAR(r.out[0][10], c.left, 1e-7) << c.pan;
        EXPECT_NEAR(r.out[1][10], c.right, 1e-7) << c.pan;
    }
}

// Below 44.1 kHz the node's range (up to 22,050 Hz) reaches past half the rate; the cutoff is held
// below 0.49 of the rate, so the filter stays stable and bounded at every rate.
TEST(KorgLowPassFilter, CutoffsAboveHalfTheRateStayStable) {
    const auto x = testsupport::noiseBurst(8192, 3, 0.8f);
    for (double rate : {8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0}) {
        // At 8000 Hz these are 3600, 4000, 5600 and 22050; only the first lies below the hold at
        // 3920.
        for (float cutoff : {float(0.45 * rate), float(0.5 * rate), float(0.7 * rate), 22050.0f}) {
            for (float resonance : {0.0f, 1.0f, 1.9f}) {
                SCOPED_TRACE(std::to_string(rate) + " Hz, cutoff " + std::to_string(cutoff) + ", resonance " +
                             std::to_string(resonance));
                auto r = renderUnit(korg(cutoff, resonance, 0, rate), {x}, x.size());
                float peak = 0;
                for (float v : r.out[0]) {
                    // Has to come before the maximum, since std::max(peak, NaN) returns peak and
                    // would hide the NaN.
                    ASSERT_TRUE(std::isfinite(v));
                    peak = std::max(peak, std::fabs(v));
                }
                EXPECT_LT(peak, 8.0f);
            }
        }
    }
}
