#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kernels/signal/VariableDelayDSP.h"
#include "platform/foundation/OSLog.h"
#include "tests/testsupport/kernels/KernelRenderSupport.h"

using namespace testsupport;
using testsupport::impulse;

namespace {

size_t firstNonZero(const std::vector<float>& y) {
    return size_t(std::find_if(y.begin(), y.end(), [](float v) { return v != 0.0f; }) - y.begin());
}

}  // namespace

TEST(VariableDelayKernel, TheEchoLandsAtTheTime) {
    // Whole-sample times land exactly; 5 s above a 2 s maximum is held at 2 s.
    struct Case {
        float time, maximum;
        size_t frames;
    };
    const Case cases[] = {{0.0f, 10, 0}, {0.1f, 10, 4410}, {0.25f, 10, 11025}, {1.0f, 10, 44100}, {5.0f, 2, 88200}, {-1.0f, 10, 0}};
    for (const Case& c : cases) {
        VariableDelayDSP kernel;
        EXPECT_FALSE(kernel.canProcessInPlace);
        tyVariableDelaySetMaximumTime(&kernel, c.maximum);
        setParameters(kernel, {c.time, 0.0f});
        KernelHarness h(kernel);
        const auto y = h.render({impulse(c.frames + 600, 100)}, c.frames + 600);
        EXPECT_EQ(firstNonZero(y[0]), 100 + c.frames) << c.time;
        EXPECT_EQ(y[0][100 + c.frames], 1.0f) << c.time;
        EXPECT_EQ(y[1], y[0]) << c.time;
    }
}

TEST(VariableDelayKernel, ATimeChangeGlidesWithoutAClick) {
    // A 100 Hz sine; the time moves from 0.100 to 0.105 s (half a cycle) while it plays. The ramp over 20 ms moves
    // the read position smoothly; an instant change would jump between distant parts of the wave.
    VariableDelayDSP kernel;
    setParameters(kernel, {0.10f, 0.0f});
    KernelHarness h(kernel);
    const auto x = testsupport::sine(44100, 100, 44100, 0.5f);
    auto y = h.render({x}, 22050);
    kernel.setParameter(VariableDelayDSP::timeAddress, 0.105f, false);
    const std::vector<float> rest(x.begin() + 22050, x.end());
    const auto z = h.render({rest}, rest.size());
    y[0].insert(y[0].end(), z[0].begin(), z[0].end());
    double ownStep = 0, step = 0;
    for (size_t i = 1; i < x.size(); ++i) ownStep = std::max(ownStep, std::fabs(double(x[i]) - x[i - 1]));
    for (size_t i = 5000; i < y[0].size(); ++i) step = std::max(step, std::fabs(double(y[0][i]) - y[0][i - 1]));
    EXPECT_LT(step, 1.6 * ownStep);
    const double jump = 2 * 0.5 * std::fabs(std::sin(kPi * 100 * 0.005));  // largest step between points 5 ms apart
    EXPECT_GT(jump, 10 * ownStep) << "the case is too easy to show a click";
    // After the glide the echo sits at the new time.
    for (size_t i = 24000; i < y[0].size(); ++i)
        ASSERT_NEAR(y[0][i], 0.5 * std::sin(2 * kPi * 100 * (double(i) - 4630.5) / 44100), 1e-3) << i;
}

TEST(VariableDelayKernel, ANewMaximumWhileRunningTakesOverAtTheNextCallWithoutAllocating) {
    VariableDelayDSP kernel;
    setParameters(kernel, {0.5f, 0.0f});
    KernelHarness h(kernel);
    h.render({noiseBurst(2048, 1)}, 2048);
    kernel.setMaximumTime(0.2f);  // the time is now held at 0.2 s
    const auto y = h.render({impulse(10000, 10)}, 10000);
    EXPECT_EQ(firstNonZero(y[0]), 10u + 8820u);
    EXPECT_EQ(h.allocations(), 0u);
    EXPECT_EQ(kernel.heldLines(), 2u);
    kernel.setMaximumTime(1.0f);
    EXPECT_EQ(kernel.heldLines(), 2u);  // the first lines were freed here
}

TEST(VariableDelayKernel, MaximaThatAreNoLineAreRefusedWithAMessage) {
    platform::CapturingLogSink log;
    VariableDelayDSP kernel;
    for (float bad : {-1.0f, NAN, INFINITY, 1e9f}) {
        kernel.setMaximumTime(bad);
        EXPECT_EQ(kernel.maximumTime(), 10.0f) << bad;
    }
    EXPECT_EQ(log.count("refused, its delay line would not fit 32-bit sizes"), 4u);
    kernel.setMaximumTime(0.0f);
    EXPECT_EQ(kernel.maximumTime(), 0.0f);
}

TEST(VariableDelayKernel, NonFiniteInputLeavesNoTraceEvenWithFeedback) {
    VariableDelayDSP kernel;
    setParameters(kernel, {0.05f, 0.9f});
    KernelHarness h(kernel);
    auto x = noiseBurst(44100, 2);
    x[1000] = NAN;
    x[1001] = -INFINITY;
    const auto y = h.render({x}, x.size());
    // The sample comes out 2,205 samples later; the line is cleared at the end of that call.
    for (size_t i = 1002 + 2205 + 512; i < y[0].size(); ++i) ASSERT_TRUE(std::isfinite(y[0][i])) << i;
    EXPECT_GT(testsupport::rms(y[0].data() + 30000, 10000), 0.1);
    EXPECT_EQ(h.allocations(), 0u);

    // Reset clears both lines at the next call.
    VariableDelayDSP fresh;
    setParameters(fresh, {0.05f, 0.9f});
    KernelHarness f(fresh);
    const auto clean = noiseBurst(8000, 3);
    const auto expected = f.render({clean}, clean.size());
    kernel.reset();
    EXPECT_EQ(h.render({clean}, clean.size()), expected);
}

TEST(VariableDelayKernelDeathTest, TheMaximumEntryRefusesOtherKernels) {
    EXPECT_DEATH(tyVariableDelaySetMaximumTime(nullptr, 1.0f),
                 "Assertion failed: \\(dsp\\), function tyVariableDelaySetMaximumTime, file VariableDelayDSP, line 77");
}
