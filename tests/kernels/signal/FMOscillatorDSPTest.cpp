/*
 * Renders the kernel offline through a harness and checks its spectrum against the Bessel-function
 * line strengths of frequency modulation, then checks when a replaced wavetable is heard. In both
 * tests the kernel gets its table first, then its parameters, and is rendered through the harness
 * last.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernels/signal/FMOscillatorDSP.h"
#include "tests/testsupport/kernels/KernelRenderSupport.h"

using namespace testsupport;
using testsupport::dominantFrequency;
using testsupport::spectrumMagnitude;

namespace {

std::vector<float> fm(float base, float carrier, float modulating, float index, float amplitude, size_t frames) {
    FMOscillatorDSP kernel;
    const auto table = sineTable();
    kernel.setWavetable(table.data(), table.size(), 0);
    setParameters(kernel, {base, carrier, modulating, index, amplitude});
    KernelHarness h(kernel);
    const auto y = h.generate(frames);
    EXPECT_EQ(y[1], y[0]);
    EXPECT_EQ(h.allocations(), 0u);
    return y[0];
}

}  // namespace

TEST(FMOscillatorKernel, SidebandsSitAtCarrierPlusAndMinusMultiplesOfTheModulator) {
    // A sine carrier of index I has lines at fc + k fm of amplitude |J_k(I)|.
    struct Case {
        float base, carrier, modulating, index;
    };
    const Case cases[] = {{200, 5, 1, 1}, {100, 10, 3, 2}, {300, 2, 0.5f, 0.5f}};
    for (const Case& c : cases) {
        const auto y = fm(c.base, c.carrier, c.modulating, c.index, 1.0f, 32768);
        const double fc = double(c.base) * c.carrier, fmod = double(c.base) * c.modulating;
        for (int k = -3; k <= 3; ++k) {
            // J of order -k differs from J of order k in sign at most, so the non-negative order
            // is enough for a magnitude.
            const double expected = std::fabs(std::cyl_bessel_j(double(std::abs(k)), double(c.index)));
            EXPECT_NEAR(spectrumMagnitude(y, fc + k * fmod, 44100), expected, 0.01) << fc << " sideband " << k;
        }
        // Nothing halfway between the lines.
        EXPECT_LT(spectrumMagnitude(y, fc + 0.5 * fmod, 44100), 0.005) << fc;
    }
}

TEST(FMOscillatorKernel, ANewTableRestartsThePhasesAndSoundsAfterTheNextInit) {
    FMOscillatorDSP kernel;
    const auto sine = sineTable(), octave = sineTable(4096, 2);
    kernel.setWavetable(sine.data(), sine.size(), 0);
    // Index 0 removes the modulation, which leaves the bare table at 300 Hz.
    setParameters(kernel, {300, 1, 1, 0, 0.5f});
    KernelHarness h(kernel);
    const auto first = h.tone(1000);
    kernel.setWavetable(octave.data(), octave.size(), 0);
    // Equality needs both the old table and a phase restart: 1000 frames at 300 Hz end 6.8 cycles
    // in.
    EXPECT_EQ(h.tone(1000), first);
    kernel.deinit();
    kernel.init(2, 44100);
    h.wire();
    EXPECT_NEAR(dominantFrequency(h.tone(8192), 44100), 600, 1.0);
}
