// The tempo-synced delay: division selection and its names, echoes landing on each division at
// 120 and 90 BPM, and the limits (3 s here, the delay's 2 s range, a control outside 0 ... 1).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kernels/NodeProtocols.h"
#include "nodes/toolkit/TempoSyncDelay.h"
#include "platform/units/RenderDriver.h"
#include "tests/testsupport/nodes/toolkit/ToolkitRender.h"
#include "tests/testsupport/Signals.h"

using namespace tessaly;
using namespace corvo;

namespace {

constexpr double kRate = 44100;

// The time the kernel is asked for, once a render has taken the scheduled ramp.
float kernelTime(const TempoSyncDelay& d) {
    platform::UnitRenderDriver driver(d.output()->avAudioNode()->auAudioUnit());
    EXPECT_EQ(driver.render(64), platform::noErr);
    return au(*d.output()).dsp()->getParameter(0);
}

}  // namespace

TEST(TempoSyncDelay, DivisionIndexNamesAndFreeModeText) {
    struct Case {
        float control;
        bool synced;
        float division;
        const char* text;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0.333f, true, 3.0f / 32, "3/32"}, {0.333f, false, 3.0f / 32, "0.33"}, {0, true, 1.0f / 32, "1/32"},
        {0.05f, true, 3.0f / 64, "3/64"},  // 0.5 rounds away from zero
        {1, true, 1, "1"},                 {0.6f, true, 1.0f / 4, "1/4"},
        // Outside 0 ... 1 the nearest end of the table.
        {-3, true, 1.0f / 32, "1/32"},     {7, true, 1, "1"}, {nan, true, 1.0f / 32, "1/32"},
        {1e30f, true, 1, "1"},
    };
    for (const Case& c : cases) {
        TempoSyncDelay d(nullptr);
        d.setTempSyncEnabled(c.synced);
        d.setDelayControl(c.control);
        EXPECT_EQ(d.delayTimeBarDivision(), c.division) << c.control;
        EXPECT_EQ(d.delayTimeString(), c.text) << c.control;
    }
}

TEST(TempoSyncDelay, StartsAtAThirdOfASecondWithoutRamp) {
    TempoSyncDelay d(nullptr);
    EXPECT_FLOAT_EQ(d.delayTimeInSeconds(), 0.333f);
    EXPECT_EQ(d.feedback(), 0.0f);
    EXPECT_EQ(d.dryWetMix(), 0.5f);
    EXPECT_TRUE(d.isStarted());
    EXPECT_FALSE(d.tempSyncEnabled());
    EXPECT_EQ(d.bpm(), 120.0f);
    d.bypass();
    EXPECT_FALSE(d.isStarted());
    d.start();
    EXPECT_TRUE(d.isStarted());
}

// 22 renders of up to 2.2 s each.
TEST(TempoSyncDelay, EchoLandsOnEachDivisionAt120And90BPM) {
    const float divisions[] = {1.0f / 32, 3.0f / 64, 1.0f / 16, 3.0f / 32, 1.0f / 8, 3.0f / 16,
                               1.0f / 4,  3.0f / 8,  1.0f / 2,  3.0f / 4,  1};
    for (const float bpm : {120.0f, 90.0f}) {
        for (int i = 0; i < 11; ++i) {
            TempoSyncDelay d(nullptr);
            d.setDryWetMix(0);
            d.setTempSyncEnabled(true);
            d.setBpm(bpm);
            d.setDelayControl(float(i) / 10);
            const double expected = std::min(double(divisions[i]) * 60.0 / bpm * 4.0, 2.0) * kRate;
            constexpr size_t at = 8192;  // after the 0.1 s ramp
            const auto out =
                testsupport::renderChannel0(*d.output(), testsupport::impulse(at + 1, at), at + size_t(expected) + 1024);
            size_t peak = at;
            for (size_t k = at; k < out.size(); ++k)
                if (std::abs(out[k]) > std::abs(out[peak])) peak = k;
            EXPECT_NEAR(double(peak - at), expected, 1.0) << bpm << " BPM, division " << i;
            EXPECT_GT(std::abs(out[peak]), 0.45f) << bpm << " BPM, division " << i;
        }
    }
}

TEST(TempoSyncDelay, TimesBeyondTheLimitsAreHeld) {
    struct Case {
        bool synced;
        float bpm, control, kernel;
    };
    const Case cases[] = {
        {true, 60, 1, 2},   // 4 s, limited to 3 s, then to the parameter's 2 s
        {true, 0, 1, 2},    // infinite
        {true, -120, 1, 0},  // negative: the delay's full-buffer echo
        {false, 120, 5, 2},
        {false, 120, -1, 0},
        {false, 120, 0.25f, 0.25f},
    };
    for (const Case& c : cases) {
        TempoSyncDelay d(nullptr);
        d.setTempSyncEnabled(c.synced);
        d.setBpm(c.bpm);
        d.setDelayControl(c.control);
        EXPECT_FLOAT_EQ(kernelTime(d), c.kernel) << c.bpm << " " << c.control;
    }
}
