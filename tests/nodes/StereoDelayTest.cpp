// The stereo delay: echo times (one sample, the full buffer at time 0), the dry fraction, the
// ping-pong pattern, the switch's effect on the lines' own feedback, one-channel formats,
// non-finite input and a render path that allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "nodes/StereoDelay.h"
#include "nodes/StereoDelayDSP.h"
#include "sampler/CoreStereoDelay.h"
#include "tests/testsupport/nodes/NodeTestSupport.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/Signals.h"

using namespace tessaly;
using namespace testsupport;

namespace {

// Delay times below are sample counts divided by this rate, so the expected echo frames hold for
// units rendering at 44.1 kHz: 100 samples is about 2.27 ms, and 88200 samples are the full 2 s.
constexpr double kStereoDelayRate = 44100;

}  // namespace

TEST(StereoDelayNode, EchoTimesAndTheDryFraction) {
    // Here dry is the level expected at frame 0, and wet the level expected at frame echoAt.
    struct Case {
        float time, mix;
        size_t frames, echoAt;
        float dry, wet;
    };
    const Case cases[] = {
        {float(1 / kStereoDelayRate), 0, 64, 1, 0, 1},      // one sample of delay, wet only
        {0, 0, 88300, 88200, 0, 1},              // time 0 reads the whole 2 s buffer
        {float(100 / kStereoDelayRate), 1, 512, 100, 1, 0},  // dry only
        {float(100 / kStereoDelayRate), 0.5f, 512, 100, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        // Feedback is 0, so an impulse may come back once and no more.
        StereoDelay d(nullptr, c.time, 0, c.mix);
        UnitRender r(d, {testsupport::impulse(c.frames)});
        ASSERT_TRUE(r.render(c.frames));
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_NEAR(r.out[ch][0], c.dry, 1e-4) << c.time;
            EXPECT_NEAR(r.out[ch][c.echoAt], c.wet, 1e-4) << c.time;
            // The summed magnitude of the remaining frames catches a second echo, or one smeared
            // over neighbouring samples, which the two point checks would let through.
            double elsewhere = 0;
            for (size_t i = 1; i < c.frames; ++i)
                if (i != c.echoAt) elsewhere += std::abs(r.out[ch][i]);
            EXPECT_LT(elsewhere, 1e-3) << c.time;
        }
    }
}

// Follows one left impulse through the crossed lines and checks that the opposite channel is quiet
// at each echo.
TEST(StereoDelayNode, PingPongAlternatesChannelsAtTheSetTime) {
    constexpr size_t t = 200;
    StereoDelay d(nullptr, float(t / kStereoDelayRate), 0.5f, 0, true);
    UnitRender r(d, {testsupport::impulse(2048), std::vector<float>(2048, 0.0f)});
    ASSERT_TRUE(r.render(2048));
    struct Echo {
        int channel;
        size_t at;
        float value;
    };
    // The mono sum halves the impulse; only the right output returns, one sample later.
    const Echo echoes[] = {{0, t, 0.5f}, {1, 2 * t, 0.5f}, {0, 3 * t + 1, 0.25f}, {1, 4 * t + 1, 0.25f},
                           {0, 5 * t + 2, 0.125f}};
    for (const Echo& e : echoes) {
        EXPECT_NEAR(r.out[e.channel][e.at], e.value, 1e-3) << e.channel << " at " << e.at;
        EXPECT_NEAR(r.out[1 - e.channel][e.at], 0, 1e-3) << "other channel at " << e.at;
    }
    EXPECT_EQ(au(d).dsp()->getParameter(StereoDelayDSP::pingPongAddress), 1.0f);
}

// Ping-pong sets the feedback of both lines to 0, while the core remembers the requested value for
// when the mode ends.
TEST(StereoDelayKernel, PingPongZeroesTheLinesFeedbackAndReadsBackExactly) {
    VaskCore::StereoDelay core;
    core.init(kStereoDelayRate, 100);
    core.setFeedback(0.7f);
    EXPECT_EQ(core.left.feedback, 0.7f);
    core.setPingPongMode(true);
    EXPECT_EQ(core.left.feedback, 0.0f);
    EXPECT_EQ(core.right.feedback, 0.0f);
    // A feedback set during ping-pong must not reach the lines yet. The 0.4 is held back and
    // appears in both once the mode is off, in place of the earlier 0.7.
    core.setFeedback(0.4f);
    EXPECT_EQ(core.left.feedback, 0.0f);
    core.setPingPongMode(false);
    EXPECT_EQ(core.left.feedback, 0.4f);
    EXPECT_EQ(core.right.feedback, 0.4f);

    StereoDelayDSP kernel;
    struct Case {
        float set, reads;
    };
    // The switch turns on strictly above 0.5 and reads back as exactly 1 or 0, not as the value
    // written: 0.51 and 7 read 1, while 0.5 and -3 read 0.
    for (const Case c : {Case{0.51f, 1}, Case{7, 1}, Case{0.5f, 0}, Case{-3, 0}, Case{1, 1}, Case{0, 0}}) {
        kernel.setParameter(StereoDelayDSP::pingPongAddress, c.set, false);
        EXPECT_EQ(kernel.getParameter(StereoDelayDSP::pingPongAddress), c.reads) << c.set;
    }
    // NaN must leave the switch off, and an address the kernel doesn't have reads as 0.
    kernel.setParameter(StereoDelayDSP::pingPongAddress, std::numeric_limits<float>::quiet_NaN(), false);
    EXPECT_EQ(kernel.getParameter(StereoDelayDSP::pingPongAddress), 0.0f);
    EXPECT_EQ(kernel.getParameter(9), 0.0f);
}

TEST(StereoDelayNode, OneChannelFormatDelaysThatChannelOnly) {
    StereoDelay d(nullptr, float(50 / kStereoDelayRate), 0, 0);
    setFormats(d, 1);
    UnitRender r(d, {testsupport::impulse(256)});
    ASSERT_TRUE(r.render(256, 100));
    ASSERT_EQ(r.out.size(), 1u);
    EXPECT_NEAR(r.out[0][50], 1.0f, 1e-4);
    EXPECT_NEAR(r.out[0][0], 0.0f, 1e-6);
}

TEST(StereoDelayNode, NonFiniteInputDoesNotStayInTheLines) {
    // At feedback 0.9 a bad sample kept in a line would come round again every 10 samples for the
    // rest of the render.
    StereoDelay d(nullptr, float(10 / kStereoDelayRate), 0.9f, 0);
    std::vector<float> in(4096, 0.0f);
    in[3] = std::numeric_limits<float>::quiet_NaN();
    in[4] = std::numeric_limits<float>::infinity();
    UnitRender r(d, {in});
    ASSERT_TRUE(r.render(4096));
    // The bad samples enter at frames 3 and 4, so from frame 5 on the output must be finite,
    // including frames 13 and 14, where their first echoes would fall.
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_TRUE(testsupport::allFinite(std::vector<float>(r.out[ch].begin() + 5, r.out[ch].end())));
}

TEST(StereoDelayNode, RenderingAndParameterChangesAllocateNothing) {
    StereoDelay d(nullptr, 0.01f, 0.5f, 0.5f);
    UnitRender r(d, {testsupport::sine(8192, 440, kStereoDelayRate)});
    // The first render runs before the counter is reset, so one-time setup stays out of the count.
    ASSERT_TRUE(r.render(512));
    testsupport::resetCountedAllocations();
    for (int block = 0; block < 8; ++block) {
        // The time steps from 0.01 s to 0.08 s and the switch flips on each block, so the renders
        // have to cope with a moving read position and a mode change.
        d.time = 0.01f * float(block + 1);
        d.pingPong = float(block % 2);
        testsupport::CountAllocationsScope scope;
        ASSERT_EQ(r.driver.render(512), platform::noErr);
    }
    EXPECT_EQ(testsupport::countedAllocations(), 0u);
}
