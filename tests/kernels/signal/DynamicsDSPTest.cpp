#include <gtest/gtest.h>

#include <cmath>

#include "kernels/signal/BalancerDSP.h"
#include "tests/testsupport/kernels/EffectKernelRender.h"

using namespace testsupport;
using testsupport::toDecibels;

namespace {

struct CompressorReference {
    float ratio, threshold, attack, release;
    int sr = 44100;
    std::vector<float> operator()(const std::vector<float>& x) const {
        const float twoOverFs = 2.0f / float(sr), oneOverFs = 1.0f / float(sr);
        const float a = float(std::exp(-double(twoOverFs / attack)));
        const float ka = float(std::exp(-double(oneOverFs / attack)));
        const float kr = float(std::exp(-double(oneOverFs / release)));
        float env = 0, gr = 0;
        std::vector<float> y(x.size());
        for (size_t n = 0; n < x.size(); ++n) {
            const float level = std::fabs(x[n]);
            const float k = env > level ? kr : ka;
            env = k * env + (1.0f - k) * level;
            double over = 20.0 * std::log10(double(env)) - double(threshold);
            if (!(over > 0)) over = 0;
            gr = float(double(a * gr) + double(1.0f - a) * double(1.0f / ratio - 1.0f) * over);
            y[n] = float(double(x[n]) * std::pow(10.0, 0.05 * double(gr)));
        }
        return y;
    }
};

// The gain change in dB, frame by frame, for a positive constant-level input.
std::vector<double> gainChange(const std::vector<float>& parameters, const std::vector<float>& x) {
    const auto y = render("cpsr", parameters, x);
    std::vector<double> g(x.size());
    for (size_t n = 0; n < x.size(); ++n) g[n] = toDecibels(y[n] / x[n]);
    return g;
}

// Frames until the gain change first comes within `fraction` of its final value, from `from`.
size_t settlingFrames(const std::vector<double>& g, size_t from, double target, double fraction) {
    const double start = g[from];
    for (size_t n = from; n < g.size(); ++n)
        if (std::fabs(g[n] - target) <= fraction * std::fabs(target - start)) return n - from;
    return g.size();
}

// Renders the balancer with `signal` on bus 0 and `comparator` on bus 1, each a signal per channel.
std::vector<std::vector<float>> balance(const std::vector<std::vector<float>>& signal,
                                        const std::vector<std::vector<float>>& comparator, uint32_t channels = 2) {
    auto unit = instantiateAudioUnit(KernelUnitForm::effect, "blnc");
    for (size_t b = 0; b < 2; ++b)
        unit->inputBusses()[b]->setFormat(*platform::AVAudioFormat::standard(44100, channels));
    unit->outputBusses()[0]->setFormat(*platform::AVAudioFormat::standard(44100, channels));
    platform::UnitRenderDriver driver(unit);
    driver.setSource([&](platform::NSInteger bus, int64_t t, AVAudioPCMBuffer& b) {
        const auto& source = bus == 0 ? signal : comparator;
        // The last call may run past the end of a signal whose length is not a multiple of 512.
        for (uint32_t c = 0; c < b.format().channelCount(); ++c)
            for (uint32_t i = 0; i < b.frameLength(); ++i) {
                const size_t k = size_t(t) + i;
                b.floatChannelData()[c][i] = k < source[c].size() ? source[c][k] : 0.0f;
            }
    });
    std::vector<std::vector<float>> out(channels);
    for (size_t done = 0; done < signal[0].size(); done += 512) {
        driver.render(512);
        for (uint32_t c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), driver.output().floatChannelData()[c],
                          driver.output().floatChannelData()[c] + 512);
    }
    return out;
}

}  // namespace

TEST(DynamicRangeCompressor, MatchesTheEquations) {
    const CompressorReference cases[] = {{1, 0, 0.1f, 0.1f},
                                         {4, -20, 0.01f, 0.01f},
                                         {10, -30, 0.001f, 0.3f},
                                         {0.5f, -40, 0.05f, 0.05f},
                                         {100, -6, 0.2f, 0.02f}};
    for (const auto& c : cases) {
        expectMatchesReference("cpsr", {c.ratio, c.threshold, c.attack, c.release}, c);
        CompressorReference at48 = c;
        at48.sr = 48000;
        expectMatchesReference("cpsr", {c.ratio, c.threshold, c.attack, c.release}, at48, 48000);
    }
}

TEST(DynamicRangeCompressor, TheSettledGainFollowsTheStaticCurve) {
    struct Case {
        double levelDb, thresholdDb, ratio;
    };
    const Case cases[] = {{-6, -20, 4},   {-6, 0, 4},    {-30, -20, 4},   {0, -40, 2},
                          {-10, -30, 10}, {-12, -24, 1}, {-20, -40, 100}, {-40, -60, 0.5}};
    for (const auto& c : cases) {
        const std::vector<float> x(44100, float(std::pow(10.0, c.levelDb / 20)));
        const auto g = gainChange({float(c.ratio), float(c.thresholdDb), 0.01f, 0.01f}, x);
        const double expected = (1 / c.ratio - 1) * std::max(0.0, c.levelDb - c.thresholdDb);
        EXPECT_NEAR(g.back(), expected, 0.02) << c.levelDb << " " << c.thresholdDb << " " << c.ratio;
    }
    // Half scale, threshold -20 dB, ratio 4: -6.02 dB in, -16.5 dB out.
    const std::vector<float> half(44100, 0.5f);
    EXPECT_NEAR(render("cpsr", {4, -20, 0.01f, 0.01f}, half).back(), 0.14953f, 0.0015f);
}

TEST(DynamicRangeCompressor, AttackAndReleaseTimesSetHowFastTheGainMoves) {
    // 0.3 s at -40 dB, 0.7 s at 0 dB, 0.5 s at -40 dB; threshold -20 dB, ratio 4: -15 dB at the top.
    std::vector<float> x(66150, 0.01f);
    std::fill(x.begin() + 13230, x.begin() + 44100, 1.0f);
    size_t attackFrames[2], releaseFrames[2];
    const float times[2] = {0.005f, 0.05f};
    for (int i = 0; i < 2; ++i) {
        const auto g = gainChange({4, -20, times[i], times[i] * 4}, x);
        EXPECT_NEAR(g[44099], -15.0, 0.01);
        attackFrames[i] = settlingFrames(g, 13230, -15.0, 0.1);
        releaseFrames[i] = settlingFrames(g, 44100, 0.0, 0.1);
        // Attack within a few attack times; release much slower, set by the release time.
        EXPECT_LT(attackFrames[i], size_t(3 * times[i] * 44100)) << times[i];
        EXPECT_GT(releaseFrames[i], attackFrames[i]) << times[i];
    }
    EXPECT_NEAR(double(attackFrames[1]) / double(attackFrames[0]), 10.0, 2.0);
    EXPECT_NEAR(double(releaseFrames[1]) / double(releaseFrames[0]), 10.0, 2.0);
    // Attack 0: the envelope and the gain reach their targets at once.
    const auto g = gainChange({4, -20, 0, 0.1f}, x);
    EXPECT_NEAR(g[13230], -15.0, 1e-4);
    // Ratio 1 leaves the signal as it is.
    const auto noise = testsupport::noise(8192, 9);
    EXPECT_EQ(render("cpsr", {1, -60, 0.01f, 0.1f}, noise), noise);
}

TEST(DynamicRangeCompressor, RatioExtremesStayFinite) {
    const std::vector<float> full(44100, 1.0f);
    // The smallest ratio of the node expands upward by 99 dB per dB over: the boost is capped.
    const auto expanded = render("cpsr", {0.01f, -100, 0.01f, 0.01f}, full);
    ASSERT_TRUE(testsupport::allFinite(expanded));
    EXPECT_NEAR(toDecibels(expanded.back()), 60.0, 0.01);
    // The largest limits at the threshold.
    EXPECT_NEAR(toDecibels(render("cpsr", {100, -20, 0.01f, 0.01f}, full).back()), -19.8, 0.02);
    // Ratios outside the node's range: 0, negative and not a number.
    for (float ratio : {0.0f, -1.0f, NAN, INFINITY}) {
        const auto y = render("cpsr", {ratio, -20, 0.01f, 0.01f}, full);
        ASSERT_TRUE(testsupport::allFinite(y)) << ratio;
    }
}

TEST(Balancer, BringsEachChannelToItsComparatorsLevel) {
    const size_t n = 44100;
    const auto signal = testsupport::noise(n, 10, 0.1f);
    const auto loud = testsupport::sine(n, 440, 44100, 0.7f);
    const auto quiet = testsupport::sine(n, 660, 44100, 0.05f);
    const auto out = balance({signal, signal}, {loud, quiet});
    EXPECT_EQ(out[0][0], 0.0f);  // the gain of the sample before the first is 0
    EXPECT_EQ(out[1][0], 0.0f);
    const size_t settled = n / 2;
    const double in = testsupport::rms(signal.data() + settled, n - settled);
    EXPECT_NEAR(testsupport::rms(out[0].data() + settled, n - settled) / testsupport::rms(loud), 1.0, 0.05);
    EXPECT_NEAR(testsupport::rms(out[1].data() + settled, n - settled) / testsupport::rms(quiet), 1.0, 0.05);
    EXPECT_GT(testsupport::rms(out[0].data() + settled, n - settled), 5 * in);
    // Identical signal and comparator: unity gain; a silent comparator fades the signal out.
    const auto same = balance({signal, signal}, {signal, std::vector<float>(n, 0.0f)});
    for (size_t i = settled; i < n; ++i) ASSERT_NEAR(same[0][i], signal[i], 1e-3 * 0.1 + std::fabs(signal[i]) * 1e-3);
    EXPECT_LT(testsupport::rms(same[1].data() + settled, n - settled), 1e-3 * in);
}

TEST(Balancer, MatchesTheEquationsPerChannelAndWithOneChannel) {
    const size_t n = 4096;
    const auto signal = testsupport::noise(n, 12, 0.3f), comparator = testsupport::noise(n, 13, 0.6f);
    // The equations for one channel's signal and comparator.
    const float angle = float(2 * testsupport::kPi * 10.0 / 44100.0);
    const float b = float(2.0 - std::cos(double(angle)));
    const float c2 = float(double(b) - std::sqrt(double(b * b) - 1.0)), c1 = 1.0f - c2;
    float q = 0, r = 0, previous = 0;
    std::vector<float> expected(n);
    for (size_t i = 0; i < n; ++i) {
        q = c1 * signal[i] * signal[i] + c2 * q;
        r = c1 * comparator[i] * comparator[i] + c2 * r;
        const float g = std::sqrt(r / (q == 0 ? 1.0f : q));
        expected[i] = (g == previous ? g : previous) * signal[i];
        previous = g;
    }
    const auto stereo = balance({signal, comparator}, {comparator, signal});
    const auto mono = balance({signal}, {comparator}, 1);
    ASSERT_EQ(mono.size(), 1u);
    for (size_t i = 0; i < n; ++i) {
        ASSERT_NEAR(stereo[0][i], expected[i], 1e-6) << i;
        ASSERT_EQ(mono[0][i], stereo[0][i]) << i;
    }
}
