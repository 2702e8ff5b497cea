#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "kernels/signal/DynamicOscillatorDSP.h"
#include "tests/testsupport/kernels/KernelRenderSupport.h"

using namespace testsupport;
using testsupport::dominantFrequency;

namespace {

float lookup(const std::vector<float>& t, int32_t phase) {
    const uint32_t index = uint32_t(phase) >> 12;
    const float fraction = float(uint32_t(phase) & 4095) * (1.0f / 4096);
    const float e0 = t[index], e1 = t[(index + 1) % 4096];
    return e0 + (e1 - e0) * fraction;
}

}  // namespace

TEST(DynamicOscillatorKernel, ASwapWhileSoundingCrossfadesOverTwoHundredFramesAtOnePhase) {
    const auto a = sineTable(4096, 1), b = sineTable(4096, 3);
    DynamicOscillatorDSP kernel;
    kernel.setWavetable(a.data(), a.size(), 0);
    setParameters(kernel, {500, 0.8f, 0, 1});
    KernelHarness h(kernel);
    auto y = h.tone(1024, 256);
    kernel.setWavetable(b.data(), b.size(), 0);
    const auto after = h.tone(1024, 256);
    y.insert(y.end(), after.begin(), after.end());
    EXPECT_EQ(h.allocations(), 0u);
    const int32_t step = int32_t(std::lround(float(16777216.0 / 44100.0) * 500.0f));
    int32_t phase = 0;
    for (size_t i = 0; i < y.size(); ++i) {
        double expected;
        if (i < 1024) {
            expected = 0.8f * lookup(a, phase);
        } else {
            const double c = std::min(0.005 * double(i - 1024 + 1), 1.0);
            expected = double(0.8f * lookup(a, phase)) * (1 - c) + c * double(0.8f * lookup(b, phase));
        }
        ASSERT_NEAR(y[i], expected, 1e-6) << i;
        phase = (phase + step) & 0xFFFFFF;
    }
    // Only the new table after 200 frames.
    EXPECT_NEAR(y[1024 + 200], 0.8f * lookup(b, int32_t((int64_t(1224) * step) & 0xFFFFFF)), 1e-6);
}

TEST(DynamicOscillatorKernel, TablesHandedOverBeforeRenderResourcesOrSwappedFromAnotherThread) {
    const auto low = sineTable(4096, 1), high = sineTable(4096, 2);
    // Before render resources exist the table is stored, and published when they do.
    auto unit = generatorUnit("csto", {300, 0.5f, 0, 1});
    unit->setWavetable(low, 0);
    EXPECT_NEAR(dominantFrequency(unitTone(unit, 8192), 44100), 300, 0.5);

    // Swapped from another thread while the render thread runs: no allocation there, and every
    // table leaves memory on the setter's thread (ASan checks that none is used after it goes).
    DynamicOscillatorDSP kernel;
    kernel.setWavetable(low.data(), low.size(), 0);
    setParameters(kernel, {300, 0.5f, 0, 1});
    KernelHarness h(kernel);
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int k = 0; !done; ++k) {
            kernel.setWavetable(k % 2 ? low.data() : high.data(), 4096, 0);
            std::this_thread::yield();
        }
    });
    for (int k = 0; k < 400; ++k) {
        for (float v : h.tone(256, 256)) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 0.5001f);
    }
    done = true;
    setter.join();
    EXPECT_EQ(h.allocations(), 0u);
    // Three more hand-overs, each taken by the renderer: what is left is the two tables it crossfades
    // between and the newest; everything older has been freed.
    for (int k = 0; k < 3; ++k) {
        h.tone(256);
        kernel.setWavetable(low.data(), low.size(), 0);
    }
    EXPECT_EQ(kernel.swap().ownedCount(), 3u);

    // After deinit and init it plays the last table stored without a context.
    kernel.deinit();
    kernel.setWavetable(high.data(), high.size(), 0);
    kernel.init(2, 44100);
    h.wire();
    h.tone(512);
    EXPECT_NEAR(dominantFrequency(h.tone(8192), 44100), 600, 1.0);
}
