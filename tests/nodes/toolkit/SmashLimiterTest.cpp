// The one-control limiter: amount over the pre-gain range, and the ceiling held with the pre-gain
// at both ends.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nodes/toolkit/SmashLimiter.h"
#include "tests/testsupport/nodes/toolkit/ToolkitRender.h"
#include "tests/testsupport/Signals.h"

using namespace tessaly;
using namespace corvo;

TEST(SmashLimiter, AmountMapsOverThePregainRange) {
    SmashLimiter l(nullptr);
    auto limiter = std::dynamic_pointer_cast<PeakLimiter>(l.output());
    ASSERT_NE(limiter, nullptr);
    EXPECT_FLOAT_EQ(float(limiter->attackTime), 0.001f);
    EXPECT_FLOAT_EQ(float(limiter->decayTime), 0.006f);
    EXPECT_EQ(float(limiter->preGain), -39.0f);
    EXPECT_EQ(l.amount(), 0.0f);
    struct Case {
        float amount, preGain, readBack;
    };
    // The pre-gain is -39 + 79 * amount, so 0.5 gives 0.5 dB. For -1 that is -118, which the node
    // holds at -40; the amount read back follows the held value, (-40 + 39) / 79 = -1 / 79.
    for (const Case c : {Case{0.5f, 0.5f, 0.5f}, Case{1, 40, 1}, Case{2, 40, 1}, Case{-1, -40, -1.0f / 79}}) {
        l.setAmount(c.amount);
        EXPECT_FLOAT_EQ(float(limiter->preGain), c.preGain) << c.amount;
        EXPECT_FLOAT_EQ(l.amount(), c.readBack) << c.amount;
    }
}

TEST(SmashLimiter, HoldsItsCeilingWithThePregainAtBothEnds) {
    struct Case {
        float amount, inputAmplitude;
    };
    // At 40 dB the gain is 100: an input of 0.9 would reach 90, far over the ceiling, while 0.01
    // just arrives at 1.
    for (const Case c : {Case{1, 0.9f}, Case{0, 0.9f}, Case{1, 0.01f}}) {
        SmashLimiter l(nullptr);
        l.setAmount(c.amount);
        const auto out =
            testsupport::renderChannel0(*l.output(), testsupport::sine(22016, 440, 44100, c.inputAmplitude), 22016);
        // The first 4096 frames, about 93 ms, are left out so the limiter's onset does not count.
        const std::vector<float> settled(out.begin() + 4096, out.end());
        EXPECT_LE(testsupport::peak(settled), 1.0 + 1e-6) << c.amount;
        // At -39 dB the peak is about 0.01, well under the ceiling, so the pre-gain alone sets the
        // level.
        if (c.amount == 0) EXPECT_NEAR(testsupport::peak(settled), 0.9 * std::pow(10.0, -39.0 / 20), 2e-3);
        else EXPECT_GT(testsupport::peak(settled), 0.5) << "40 dB drives into the ceiling";
    }
}
