/*
 * Holds the wavetable oscillator to an interpolation loop written out in the test, and checks when
 * a newly set table takes effect. The first test recomputes each sample from a 24-bit phase and
 * asks for exact equality. The second tells the tables apart by pitch, since a table holding two
 * cycles sounds an octave above its set frequency.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernels/signal/OscillatorDSP.h"
#include "tests/testsupport/kernels/KernelRenderSupport.h"

using namespace testsupport;
using testsupport::dominantFrequency;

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
        // The top 12 bits pick the table point and the low 12 the fraction: phase 167,392 gives
        // point 40 and 3,552/4,096, about 0.867.
        const uint32_t index = uint32_t(phase) >> 12;
        const float fraction = float(uint32_t(phase) & 4095) * (1.0f / 4096);
        // The modulo makes point 4,095 interpolate towards point 0, so the cycle closes without a
        // step.
        const float e0 = table[index], e1 = table[(index + 1) % 4096];
        ASSERT_EQ(y[i], 0.7f * (e0 + (e1 - e0) * fraction)) << i;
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
    EXPECT_EQ(h.tone(1000), first);
    // The waiting table is taken up by this init; its two cycles turn the set 300 Hz into 600.
    kernel.deinit();
    kernel.init(2, 44100);
    h.wire();
    EXPECT_NEAR(dominantFrequency(h.tone(8192), 44100), 600, 1.0);
}
