// The fader: kernel arithmetic, switches and glides, the common gain's read-backs; and the stereo
// kernels it shares with the stereo field limiter in formats with one channel or more than two.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kernels/Instantiation.h"
#include "nodes/Fader.h"
#include "nodes/StereoFieldLimiter.h"
#include "nodes/FaderDSP.h"
#include "tests/testsupport/nodes/NodeTestSupport.h"

using namespace tessaly;
using namespace testsupport;

// The expected outputs are closed forms of constant inputs. Without mono, each gain belongs to the
// output side: with flip, left = inR × gainL = 0.8 × 1 and right = inL × gainR = 0.2 × 0.5 = 0.1.
// With mono, both sides get (inL × gainL + inR × gainR) / 2, so gains (2, 0) on inputs (1, 1) give
// 1.
TEST(FaderNode, GainsFlipAndMonoFollowTheKernelsRules) {
    struct Case {
        bool mono, flip;
        float gainL, gainR, inL, inR, outL, outR;
    };
    const Case cases[] = {
        {false, false, 1, 0.5f, 0.2f, 0.8f, 0.2f, 0.4f},
        {false, true, 1, 0.5f, 0.2f, 0.8f, 0.8f, 0.1f},  // flip: left takes the right input
        {true, false, 1, 1, 1, 0, 0.5f, 0.5f},
        {true, false, 2, 0, 1, 1, 1, 1},
        {true, true, 1, 1, 1, 0, 0.5f, 0.5f},  // mono takes precedence over flip
    };
    for (const Case& c : cases) {
        // A new fader for each case, set up before the first render, has no earlier gain to glide
        // from. That is why the loop below can demand the final level from frame 0.
        Fader f(nullptr);
        f.leftGain = c.gainL;
        f.rightGain = c.gainR;
        f.mixToMono = c.mono;
        f.flipStereo = c.flip;
        UnitRender r(f, {std::vector<float>(256, c.inL), std::vector<float>(256, c.inR)});
        ASSERT_TRUE(r.render(256, 128));
        for (size_t i = 0; i < 256; ++i) {
            ASSERT_FLOAT_EQ(r.out[0][i], c.outL) << c.mono << c.flip << " frame " << i;
            ASSERT_FLOAT_EQ(r.out[1][i], c.outR) << c.mono << c.flip << " frame " << i;
        }
    }
}

// Settled gains multiply frame by frame, whatever the call's length and where it starts.
TEST(FaderNode, SettledGainsMultiplyEveryFrameInCallsOfAnyLength) {
    std::vector<float> left(1000), right(1000);
    // A fixed seed gives the same noise on every run, so a failing frame can be reproduced. The
    // unsigned multiply and add wrap modulo 2^32, which the language defines.
    uint32_t bits = 17;
    for (size_t i = 0; i < left.size(); ++i) {
        bits = bits * 1664525u + 1013904223u;
        // The top 24 bits run from 0 to 16777215 and fit a float exactly. Dividing by 2^23 and
        // subtracting 1 puts the sample in [-1, 1).
        left[i] = float(bits >> 8) / 8388608.0f - 1.0f;
        // The right channel differs from the left, so swapped channels or gains cannot pass
        // unnoticed.
        right[i] = left[i] * 0.37f + 0.1f;
    }
    // 37 does not divide 1000: 27 calls cover 999 frames and one frame is left over. 128 leaves a
    // last call of 104 frames.
    for (uint32_t call : {1u, 37u, 128u, 1000u}) {
        Fader f(nullptr);
        f.leftGain = 0.7f;
        f.rightGain = 1.3f;
        UnitRender r(f, {left, right});
        ASSERT_TRUE(r.render(1000, call));
        for (size_t i = 0; i < left.size(); ++i) {
            // Exact equality, not a tolerance: a settled gain has to be one float multiplication,
            // with no remainder of a ramp in it.
            ASSERT_EQ(r.out[0][i], 0.7f * left[i]) << call << " frame " << i;
            ASSERT_EQ(r.out[1][i], 1.3f * right[i]) << call << " frame " << i;
        }
    }
}

TEST(FaderNode, TheInitialGainHoldsFromTheFirstFrameWhileTheStoredGainReadsOne) {
    Fader f(nullptr, 0.5f);
    EXPECT_EQ(f.gain(), 1.0f);
    EXPECT_EQ(f.dB(), 0.0f);
    EXPECT_EQ(float(f.leftGain), 0.5f);
    EXPECT_EQ(float(f.rightGain), 0.5f);
    EXPECT_FALSE(f.flipStereo);
    EXPECT_FALSE(f.mixToMono);
    UnitRender r(f, {std::vector<float>(512, 1.0f)});
    ASSERT_TRUE(r.render(512));
    // Frame 0 already has the constructor's gain, so there is no glide down from the 1 that gain()
    // reports.
    EXPECT_EQ(r.out[0][0], 0.5f);
    EXPECT_EQ(r.out[1][0], 0.5f);
    EXPECT_EQ(r.out[1][511], 0.5f);
}

TEST(FaderNode, GainChangesGlideLinearlyOverTheKernelsRampLength) {
    struct Case {
        double rate;
        size_t rampFrames;
    };
    // Both lengths are one frame short of 0.02 s: 44100 × 0.02 = 882 and 48000 × 0.02 = 960.
    for (const Case c : {Case{44100, 881}, Case{48000, 959}}) {
        Fader f(nullptr);
        setFormats(f, 2, c.rate);
        UnitRender r(f, {std::vector<float>(8192, 1.0f)});
        // These 512 frames settle the fader at gain 1, so the change that follows is heard as a
        // glide. The output accumulates over the calls, which makes index 512 the first frame
        // after the change.
        ASSERT_TRUE(r.render(512));
        f.setGain(2);
        EXPECT_EQ(f.gain(), 2.0f);
        ASSERT_TRUE(r.render(2048));
        for (int ch = 0; ch < 2; ++ch) {
            const auto& o = r.out[size_t(ch)];
            EXPECT_EQ(o[511], 1.0f);
            // One equal step per frame, every frame of the ramp (the first frame still sounds the old gain).
            const float step = 1.0f / float(c.rampFrames);
            for (size_t i = 0; i <= c.rampFrames; ++i)
                ASSERT_NEAR(o[512 + i], 1.0f + step * float(i), 2e-5) << c.rate << " frame " << i;
            // At 44100 Hz frame 880 of the ramp is about 1.9989. Two frames later the gain must be
            // exactly 2, with no rounding error left over from the steps.
            EXPECT_LT(o[512 + c.rampFrames - 1], 2.0f) << c.rate;
            EXPECT_EQ(o[512 + c.rampFrames + 1], 2.0f) << c.rate;
        }
    }
}

TEST(FaderNode, SwitchesChangeAtOnceAlsoWhenTheyArriveAsRamps) {
    Fader f(nullptr);
    UnitRender r(f, {std::vector<float>(2048, 1.0f), std::vector<float>(2048, 0.0f)});
    ASSERT_TRUE(r.render(512));
    // The event falls 100 frames into the next render and asks for a ramp of 5000 frames. Were the
    // switch to glide, frame 612 would still be close to 1; it has to be (1 × 1 + 0 × 1) / 2 = 0.5
    // at once.
    au(f).scheduleParameterBlock()(platform::AUEventSampleTimeImmediate + 100, 5000, FaderDSP::mixToMonoAddress, 1);
    ASSERT_TRUE(r.render(512));
    EXPECT_EQ(r.out[0][512 + 99], 1.0f);
    EXPECT_EQ(r.out[1][512 + 99], 0.0f);
    for (size_t i = 512 + 100; i < 1024; ++i) ASSERT_EQ(r.out[0][i], 0.5f) << i;
    EXPECT_EQ(r.out[1][1023], 0.5f);
    auto* kernel = au(f).dsp();
    EXPECT_EQ(kernel->getParameter(FaderDSP::mixToMonoAddress), 1.0f);
    EXPECT_EQ(kernel->getParameter(FaderDSP::flipStereoAddress), 0.0f);
    f.flipStereo = true;
    EXPECT_TRUE(f.flipStereo);
    EXPECT_EQ(kernel->getParameter(FaderDSP::flipStereoAddress), 1.0f);
    // A switch value that is not a number changes nothing.
    kernel->setParameter(FaderDSP::flipStereoAddress, std::numeric_limits<float>::quiet_NaN(), true);
    EXPECT_EQ(kernel->getParameter(FaderDSP::flipStereoAddress), 1.0f);
}

TEST(FaderNode, DecibelsAndTheCommonGainSetBothChannels) {
    Fader f(nullptr);
    // 10^(-6.0206 / 20) = 0.5. In the other direction a gain of 10 reads 20 dB, and a gain of 0
    // reads minus infinity because of the logarithm.
    f.setDB(-6.0206f);
    EXPECT_NEAR(float(f.leftGain), 0.5f, 1e-4);
    EXPECT_NEAR(float(f.rightGain), 0.5f, 1e-4);
    EXPECT_NEAR(f.gain(), 0.5f, 1e-4);
    f.setGain(10);
    EXPECT_FLOAT_EQ(f.dB(), 20.0f);
    f.setGain(0);
    EXPECT_EQ(f.dB(), -std::numeric_limits<float>::infinity());
    // The channel gains alone leave the stored gain.
    f.leftGain = 3;
    EXPECT_EQ(f.gain(), 0.0f);
    // Negative gains are outside the node's range.
    f.setGain(-1);
    // The left gain was 3 just before, so reading 0 shows that the write arrived and was clamped,
    // not ignored.
    EXPECT_EQ(float(f.leftGain), 0.0f);
}

TEST(StereoKernels, OneChannelFormatsUseTheChannelForBothSidesAndWriteOnlyIt) {
    // Fader, flip on, gains (1, 0.5): a mono signal comes out at the left gain.
    Fader f(nullptr);
    f.leftGain = 0.75f;
    f.rightGain = 0.5f;
    f.flipStereo = true;
    setFormats(f, 1);
    UnitRender rf(f, {std::vector<float>(400, 0.4f)});
    ASSERT_TRUE(rf.render(300, 100));
    ASSERT_EQ(rf.out.size(), 1u);
    // 0.4 × 0.75 = 0.3. Flip has no effect here, as both sides read the same channel. 100 input
    // frames remain for the mono check, which reads frame 350.
    for (size_t i = 0; i < 300; ++i) ASSERT_FLOAT_EQ(rf.out[0][i], 0.3f) << i;
    f.mixToMono = true;
    ASSERT_TRUE(rf.render(100));
    EXPECT_FLOAT_EQ(rf.out[0][350], 0.25f);  // (0.4 × 0.75 + 0.4 × 0.5) / 2

    StereoFieldLimiter s(nullptr, 0.5f);
    setFormats(s, 1);
    UnitRender rs(s, {std::vector<float>(200, -0.6f)});
    ASSERT_TRUE(rs.render(200));
    // The two sides are equal in a one-channel format, so there is no stereo difference to limit
    // and the input comes back unchanged.
    for (float x : rs.out[0]) ASSERT_FLOAT_EQ(x, -0.6f);
}

// Each channel has its own constant, so a mixed-up channel shows in the numbers: 1 and 2 are
// halved to 0.5 and 1, while 3 and 4 stay as they are.
TEST(StereoKernels, ChannelsBeyondThePairPassThrough) {
    Fader f(nullptr, 0.5f);
    setFormats(f, 4);
    UnitRender r(f, {std::vector<float>(128, 1.0f), std::vector<float>(128, 2.0f), std::vector<float>(128, 3.0f),
                     std::vector<float>(128, 4.0f)});
    ASSERT_TRUE(r.render(128));
    ASSERT_EQ(r.out.size(), 4u);
    EXPECT_EQ(r.out[0][5], 0.5f);
    EXPECT_EQ(r.out[1][5], 1.0f);
    EXPECT_EQ(r.out[2][5], 3.0f);
    EXPECT_EQ(r.out[3][127], 4.0f);
}
