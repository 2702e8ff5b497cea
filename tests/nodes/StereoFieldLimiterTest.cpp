// The stereo field limiter node: the amount's blend and its default.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kernels/Instantiation.h"
#include "nodes/StereoFieldLimiter.h"
#include "tests/testsupport/nodes/NodeTestSupport.h"

using namespace tessaly;
using namespace testsupport;

// An output is its own input times (1 - amount / 2) plus the other input times amount / 2. For
// amount 0.5 and inputs 0.2 and 0.6, the left gives 0.15 + 0.15 = 0.3 and the right 0.45 + 0.05 =
// 0.5.
TEST(StereoFieldLimiterNode, AmountBlendsEachChannelWithTheOther) {
    struct Case {
        float amount, inL, inR, outL, outR;
    };
    const Case cases[] = {
        {0, 0.3f, -0.7f, 0.3f, -0.7f},
        {1, 1, 0, 0.5f, 0.5f},
        {0.5f, 1, 0, 0.75f, 0.25f},
        {0.5f, 0.2f, 0.6f, 0.3f, 0.5f},
    };
    for (const Case& c : cases) {
        StereoFieldLimiter s(nullptr, c.amount);
        UnitRender r(s, {std::vector<float>(128, c.inL), std::vector<float>(128, c.inR)});
        ASSERT_TRUE(r.render(128));
        for (size_t i = 0; i < 128; ++i) {
            ASSERT_FLOAT_EQ(r.out[0][i], c.outL) << c.amount << " " << i;
            ASSERT_FLOAT_EQ(r.out[1][i], c.outR) << c.amount << " " << i;
        }
    }
}

// The node has to hand its default of 1 to a kernel that starts at 0, and without a glide: a ramp
// up from 0 would let the first frame out as 1 and 0 instead of 0.5 on both sides.
TEST(StereoFieldLimiterNode, ADefaultNodeIsMonoFromItsFirstFrameThoughTheKernelStartsAtZero) {
    EXPECT_EQ(instantiateAudioUnit(KernelUnitForm::effect, "sflm")->dsp()->getParameter(0), 0.0f);
    StereoFieldLimiter s(nullptr);
    EXPECT_EQ(float(s.amount), 1.0f);
    UnitRender r(s, {std::vector<float>(64, 1.0f), std::vector<float>(64, 0.0f)});
    ASSERT_TRUE(r.render(64));
    EXPECT_EQ(r.out[0][0], 0.5f);
    EXPECT_EQ(r.out[1][0], 0.5f);
}
