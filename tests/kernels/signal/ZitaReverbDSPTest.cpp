#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernels/signal/ZitaReverbDSP.h"
#include "tests/testsupport/kernels/KernelRenderSupport.h"

using namespace testsupport;
using testsupport::impulse;

namespace {

// Node defaults, address order.
const std::initializer_list<float> kDefaults = {60, 200, 3, 2, 6000, 315, 0, 1500, 0, 1};

// A one-pole low-pass, run several times: enough to keep the band below the crossover.
std::vector<float> lowBand(std::vector<float> x, double hz, double rate, int passes = 4) {
    const double a = std::exp(-2 * kPi * hz / rate);
    for (int p = 0; p < passes; ++p) {
        double y = 0;
        for (float& v : x) v = float(y = (1 - a) * v + a * y);
    }
    return x;
}

}  // namespace

TEST(ZitaReverbKernel, EachAddressDrivesItsModuleSlot) {
    // Distinct values per address; the module run directly with the same slots must agree exactly.
    const float values[10] = {35, 320, 2.5f, 1.5f, 5000, 500, 4, 1100, -3, 0.7f};
    ZitaReverbDSP kernel;
    for (AUParameterAddress a = 0; a < 10; ++a) kernel.setParameter(a, values[a], true);
    KernelHarness h(kernel);
    const auto x = noiseBurst(6000, 1);
    const auto y = h.render({x, noiseBurst(6000, 2)}, 6000);

    sp_context* sp;
    sp_create(&sp);
    sp_zitarev* z;
    sp_zitarev_create(&z);
    sp_zitarev_init(sp, z);
    for (int s = 0; s < 10; ++s) *z->args[s] = values[s];
    const auto x2 = noiseBurst(6000, 2);
    for (size_t i = 0; i < x.size(); ++i) {
        float l, r;
        sp_zitarev_compute(sp, z, &x[i], &x2[i], &l, &r);
        ASSERT_EQ(y[0][i], l) << i;
        ASSERT_EQ(y[1][i], r) << i;
    }
    EXPECT_EQ(*z->level, 0.0f);  // the output level is not driven
    sp_zitarev_destroy(&z);
    sp_destroy(&sp);
    EXPECT_EQ(h.allocations(), 0u);
}

TEST(ZitaReverbKernel, DecayTimeIsTheReleaseTimeSetting) {
    // Low and mid release equal, damping at Nyquist: the whole band decays at the setting.
    // 5 s renders at 44.1 kHz.
    std::vector<double> measured;
    for (float t : {1.0f, 2.0f, 4.0f}) {
        ZitaReverbDSP kernel;
        setParameters(kernel, {20, 200, t, t, 22050, 315, 0, 1500, 0, 1});
        KernelHarness h(kernel);
        const auto y = h.render({impulse(44100 * 5)}, 44100 * 5, 4096);
        const double r = rt60(y[0], 44100, -5, -35);
        EXPECT_NEAR(r, t, 0.25 * t) << t;
        measured.push_back(r);
    }
    EXPECT_LT(measured[0], measured[1]);
    EXPECT_LT(measured[1], measured[2]);

    // Below the crossover the low release time holds, above it the mid one.
    ZitaReverbDSP split;
    setParameters(split, {20, 200, 4, 1, 22050, 315, 0, 1500, 0, 1});
    KernelHarness h(split);
    const auto y = h.render({impulse(44100 * 5)}, 44100 * 5, 4096);
    const double low = rt60(lowBand(y[0], 50, 44100), 44100, -5, -35);
    const double whole = rt60(y[0], 44100, -5, -20);
    EXPECT_NEAR(low, 4.0, 1.0);
    EXPECT_LT(whole, 2.0);
}

TEST(ZitaReverbKernel, DampingAboveNyquistDampsAsAtNyquist) {
    const auto x = noiseBurst(20000, 3);
    std::vector<std::vector<float>> out;
    for (float damping : {22050.0f, 30000.0f, 47040.0f}) {
        ZitaReverbDSP kernel;
        setParameters(kernel, {60, 200, 3, 2, damping, 315, 0, 1500, 0, 1});
        KernelHarness h(kernel);
        out.push_back(h.render({x}, x.size())[0]);
        for (float v : out.back()) ASSERT_TRUE(std::isfinite(v)) << damping;
    }
    EXPECT_EQ(out[1], out[0]);
    EXPECT_EQ(out[2], out[0]);
}

TEST(ZitaReverbKernel, NonFiniteInputLeavesNoTrace) {
    for (float bad : {NAN, INFINITY}) {
        ZitaReverbDSP kernel;
        setParameters(kernel, kDefaults);
        KernelHarness h(kernel);
        auto x = noiseBurst(44100, 4);
        for (size_t i = 1000; i < 1010; ++i) x[i] = bad;
        const auto y = h.render({x}, x.size());
        // Finite again once the sample has left the 60 ms predelay and one render call has passed.
        const size_t clean = 1010 + 2646 + 512;
        for (size_t i = clean; i < y[0].size(); ++i) {
            ASSERT_TRUE(std::isfinite(y[0][i])) << bad << " " << i;
            ASSERT_TRUE(std::isfinite(y[1][i])) << bad << " " << i;
        }
        EXPECT_GT(testsupport::rms(y[0].data() + 30000, 10000), 0.01) << "the reverb went silent";
        EXPECT_EQ(h.allocations(), 0u);
    }
}

TEST(ZitaReverbKernel, ResetFromAnyTimeClearsOnTheRenderThreadWithoutAllocating) {
    ZitaReverbDSP kernel;
    setParameters(kernel, kDefaults);
    KernelHarness h(kernel);
    const auto x = noiseBurst(8192, 5);
    const auto first = h.render({x}, x.size());
    kernel.reset();
    const auto again = h.render({x}, x.size());
    EXPECT_EQ(again, first);
    EXPECT_EQ(h.allocations(), 0u);

    // With a one-channel format the channel feeds both inputs and takes the left output.
    ZitaReverbDSP mono;
    setParameters(mono, kDefaults);
    KernelHarness m(mono, 1);
    const auto y = m.render({x}, x.size());
    EXPECT_EQ(y[0], first[0]);
}
