#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernels/signal/MorphingOscillatorDSP.h"
#include "tests/testsupport/kernels/KernelRenderSupport.h"

using namespace testsupport;
using testsupport::spectrumMagnitude;

namespace {

// Table k holds harmonic k + 1 alone, so the spectrum shows which tables sound and how much.
void giveHarmonics(MorphingOscillatorDSP& kernel, size_t size = 4096) {
    for (int k = 0; k < 4; ++k) {
        const auto t = sineTable(size, k + 1);
        kernel.setWavetable(t.data(), t.size(), k);
    }
}

}  // namespace

TEST(MorphingOscillatorKernel, TheIndexCrossfadesTheFourTables) {
    // Index i sounds table floor(i) with weight 1 - frac(i) and the next with frac(i); 3.3 wraps to
    // position 0.1 (index 0.3); an index below 0 plays table 0.
    struct Case {
        float index;
        double weights[4];
    };
    const Case cases[] = {{0, {1, 0, 0, 0}},       {1, {0, 1, 0, 0}},          {1.5f, {0, 0.5, 0.5, 0}},
                          {2.25f, {0, 0, 0.75, 0.25}}, {3, {0, 0, 0, 1}},      {3.3f, {0.7, 0.3, 0, 0}},
                          {-1, {1, 0, 0, 0}}};
    for (const Case& c : cases) {
        MorphingOscillatorDSP kernel;
        giveHarmonics(kernel);
        setParameters(kernel, {441, 1.0f, c.index, 0, 1});
        KernelHarness h(kernel);
        const auto y = h.tone(8192);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(spectrumMagnitude(y, 441.0 * (k + 1), 44100), c.weights[k], 0.01) << c.index << " table " << k;
    }
}

TEST(MorphingOscillatorKernel, TablesThatDoNotMatchAreSilentAndBadIndicesAreIgnored) {
    MorphingOscillatorDSP kernel;
    giveHarmonics(kernel);
    const auto shorter = sineTable(2048);
    kernel.setWavetable(shorter.data(), shorter.size(), 2);
    for (int index : {-1, 4, 1000}) kernel.setWavetable(shorter.data(), shorter.size(), index);
    EXPECT_EQ(kernel.storedWaveform(0).size(), 4096u);
    EXPECT_EQ(kernel.storedWaveform(3).size(), 4096u);
    setParameters(kernel, {440, 1, 1.5f, 0, 1});
    testing::internal::CaptureStderr();
    KernelHarness h(kernel);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sp_oscmorph: size mismatch\n");
    EXPECT_FALSE(kernel.tablesMatch());
    for (float v : h.tone(2048)) ASSERT_EQ(v, 0.0f);
    kernel.reset();
    for (float v : h.tone(512)) ASSERT_EQ(v, 0.0f);

    // Fewer than four waveforms: the missing ones are empty, so the tables do not match either.
    MorphingOscillatorDSP partial;
    const auto one = sineTable();
    partial.setWavetable(one.data(), one.size(), 0);
    setParameters(partial, {440, 1, 0, 0, 1});
    testing::internal::CaptureStderr();
    KernelHarness p(partial);
    testing::internal::GetCapturedStderr();
    for (float v : p.tone(512)) ASSERT_EQ(v, 0.0f);
}
