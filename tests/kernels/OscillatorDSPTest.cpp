/*
 * Tests the wavetable oscillator by rendering it and measuring or recomputing the samples. A
 * kernel gets its table and parameters first, and the harness then prepares it and pulls audio.
 * The order matters because a table handed to a running kernel is not heard until the next init.
 * The tests cover pitch and level, the exact phase arithmetic, table replacement, and odd sizes,
 * frequencies and values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernels/OscillatorDSP.h"
#include "tests/kernels/KernelRenderSupport.h"

using namespace kerneltest;
using testsupport::cents;
using testsupport::dominantFrequency;

TEST(OscillatorKernel, PitchAndLevelFollowFrequencyAmplitudeAndDetuning) {
    struct Case {
        float frequency, amplitude, offset, multiplier;
        double expectedHz;
    };
    // The expected pitch is frequency times multiplier plus offset: 440 * 1.1 - 10 = 474 and 200 *
    // 2 + 50 = 450.
    const Case cases[] = {{110, 0.5f, 0, 1, 110}, {440, 1.0f, 0, 1, 440}, {4000, 0.25f, 0, 1, 4000},
                          {440, 0.5f, -10, 1.1f, 474}, {200, 0.5f, 50, 2, 450}};
    const auto table = sineTable();
    for (const Case& c : cases) {
        OscillatorDSP kernel;
        kernel.setWavetable(table.data(), table.size(), 0);
        setParameters(kernel, {c.frequency, c.amplitude, c.offset, c.multiplier});
        KernelHarness h(kernel);
        const auto y = h.generate(16384);
        EXPECT_NEAR(cents(dominantFrequency(y[0], 44100), c.expectedHz), 0.0, 1.0) << c.frequency;
        // A sine of amplitude a has an RMS of a / sqrt(2). The tolerance scales with the
        // amplitude, so quiet cases are held as tightly as loud ones.
        EXPECT_NEAR(testsupport::rms(y[0]), c.amplitude / std::sqrt(2.0), 2e-3 * c.amplitude) << c.frequency;
        EXPECT_EQ(y[1], y[0]);
        EXPECT_EQ(h.allocations(), 0u);
    }
}

TEST(OscillatorKernel, ReadsTheTableWithTheTwentyFourBitPhase) {
    const auto table = sineTable(4096, 3, 0.9f);
    OscillatorDSP kernel;
    kernel.setWavetable(table.data(), table.size(), 0);
    setParameters(kernel, {440, 0.7f, 0, 1});
    KernelHarness h(kernel);
    const auto y = h.tone(3000);
    // 440 Hz on a 4,096-point table at 44.1 kHz steps the phase by 167,392 units a sample.
    const float incPerHz = float(16777216.0 / 44100.0);
    const int32_t step = int32_t(std::lround(incPerHz * 440.0f));
    EXPECT_EQ(step, 167392);
    int32_t phase = 0;
    for (size_t i = 0; i < y.size(); ++i) {
        // The top 12 of the 24 phase bits pick one of 4,096 points and the low 12 give the
        // fraction. After one step, 167392 = 40 * 4096 + 3552, so the read lies 3552/4096 of the
        // way from point 40 to 41.
        const uint32_t index = uint32_t(phase) >> 12;
        const float fraction = float(uint32_t(phase) & 4095) * (1.0f / 4096);
        // The last point interpolates towards the first, which closes the cycle.
        const float e0 = table[index], e1 = table[(index + 1) % 4096];
        // The comparison is exact, so the kernel must do the same float operations in the same
        // order.
        ASSERT_EQ(y[i], 0.7f * (e0 + (e1 - e0) * fraction)) << i;
        // The mask wraps the phase at 2^24, one full pass through the table.
        phase = (phase + step) & 0xFFFFFF;
    }
}

TEST(OscillatorKernel, ATableHandedOverBeforeRenderResourcesIsPlayedAndANewOneWaitsForInit) {
    const auto low = sineTable(4096, 1), high = sineTable(4096, 2);
    auto unit = generatorUnit("oscl", {300, 0.5f, 0, 1});
    unit->setWavetable(low, 0);
    EXPECT_NEAR(dominantFrequency(unitTone(unit, 8192), 44100), 300, 0.5);

    // On a running kernel the new table restarts the phase but the old one keeps playing.
    OscillatorDSP kernel;
    kernel.setWavetable(low.data(), low.size(), 0);
    setParameters(kernel, {300, 0.5f, 0, 1});
    KernelHarness h(kernel);
    const auto first = h.tone(1000);
    kernel.setWavetable(high.data(), high.size(), 0);
    // 1000 samples at 300 Hz are about 6.8 cycles, so equal output shows that the phase went back
    // to the start and did not run on.
    EXPECT_EQ(h.tone(1000), first);
    kernel.deinit();
    kernel.init(2, 44100);
    h.wire();
    // The new table holds two cycles, so the unchanged 300 Hz setting now sounds at 600 Hz.
    EXPECT_NEAR(dominantFrequency(h.tone(8192), 44100), 600, 1.0);
}

TEST(OscillatorKernel, AnyTableSizeAndAnyFrequencyStayInsideTheTable) {
    // Tables of no points or of sizes that are not powers of two; frequencies at and above Nyquist,
    // negative, and so large that the pitch overflows.
    for (size_t size : {size_t(0), size_t(1), size_t(3), size_t(1000), size_t(44100)}) {
        const auto table = sineTable(size);
        for (float frequency : {22050.0f, 30000.0f, -440.0f, 3e38f}) {
            OscillatorDSP kernel;
            kernel.setWavetable(table.data(), table.size(), 0);
            // The multiplier of 10 pushes 3e38 beyond the float range, so the pitch becomes
            // infinite.
            setParameters(kernel, {frequency, 1.0f, 0, 10});
            KernelHarness h(kernel);
            for (float v : h.tone(2048)) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0001f) << size << " " << frequency;
        }
    }
    // A table with values that are not finite plays them as 0.
    std::vector<float> bad = sineTable(4096);
    bad[10] = NAN;
    bad[20] = INFINITY;
    OscillatorDSP kernel;
    kernel.setWavetable(bad.data(), bad.size(), 0);
    // The stored copy is already cleaned when the table is handed over, with no init or render in
    // between.
    EXPECT_EQ(kernel.storedWaveform()[10], 0.0f);
    EXPECT_EQ(kernel.storedWaveform()[20], 0.0f);
}
