// The toolkit amplifier: channel gains, the common gain's read-backs, and its glide.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "nodes/toolkit/Amplifier.h"
#include "tests/testsupport/nodes/NodeTestSupport.h"

using corvo::Amplifier;
using tessaly::au;
using testsupport::UnitRender;

// The constructor's gain goes to the two channel parameters, while the stored common gain stays at
// 1, or 0 dB.
TEST(Amplifier, TheInitialGainSetsTheChannelsWhileTheStoredGainReadsOne) {
    Amplifier a(nullptr, 0.5f);
    EXPECT_EQ(float(a.leftGain), 0.5f);
    EXPECT_EQ(float(a.rightGain), 0.5f);
    EXPECT_EQ(a.gain(), 1.0f);
    EXPECT_EQ(a.dB(), 0.0f);
    EXPECT_EQ(Amplifier::leftGainDef().address, tessaly::tyGetParameterAddress("AmplifierParameterLeftGain"));
    EXPECT_EQ(Amplifier::rightGainDef().address, 1u);
    EXPECT_EQ(Amplifier::gainRange.upper, std::numeric_limits<float>::max());
    EXPECT_EQ(au(a).componentDescription().componentSubType, platform::fourCharCode("ampr"));
    UnitRender r(a, {std::vector<float>(128, 1.0f), std::vector<float>(128, -2.0f)});
    ASSERT_TRUE(r.render(128));
    EXPECT_EQ(r.out[0][0], 0.5f);
    EXPECT_EQ(r.out[1][127], -1.0f);
}

TEST(Amplifier, DecibelsSetBothChannelsAndZeroGainReadsMinusInfinity) {
    Amplifier a(nullptr);
    // -6 dB is 10 to the power -6 / 20, about 0.501.
    a.setDB(-6);
    EXPECT_NEAR(float(a.leftGain), 0.501f, 1e-3);
    EXPECT_NEAR(float(a.rightGain), 0.501f, 1e-3);
    a.setGain(0);
    EXPECT_EQ(a.dB(), -std::numeric_limits<float>::infinity());
    // Writing one channel directly does not touch the common gain, which still reads the 0 set
    // before.
    a.rightGain = 2;
    EXPECT_EQ(a.gain(), 0.0f);
}

TEST(Amplifier, AGainChangeGlidesOverTwentyMillisecondsSteppedEveryFrame) {
    Amplifier a(nullptr);
    UnitRender r(a, {std::vector<float>(4096, 1.0f)});
    // These 512 frames at gain 1 stay at the front of r.out, so the change below takes effect at
    // frame 512.
    ASSERT_TRUE(r.render(512));
    a.setGain(0);
    ASSERT_TRUE(r.render(1024, 1024));
    for (int c = 0; c < 2; ++c) {
        const auto& o = r.out[size_t(c)];
        // 20 ms at 44.1 kHz are 882 frames. The first step already shows at frame 512, so the
        // 882nd falls on frame 512 + 881, where the gain must be exactly 0; up to there each frame
        // is lower than the one before.
        for (size_t i = 512; i < 512 + 880; ++i) ASSERT_LT(o[i + 1], o[i]) << c << " " << i;
        EXPECT_EQ(o[512 + 881], 0.0f);
    }
}

TEST(Amplifier, OneChannelFormatsTouchOnlyThatChannel) {
    Amplifier a(nullptr, 0.25f);
    const auto mono = *platform::AVAudioFormat::standard(44100, 1);
    // Both busses are set to mono before the render, so the output must have one channel, at 2 *
    // 0.25 = 0.5.
    au(a).inputBusses()[0]->setFormat(mono);
    au(a).outputBusses()[0]->setFormat(mono);
    UnitRender r(a, {std::vector<float>(64, 2.0f)});
    ASSERT_TRUE(r.render(64));
    ASSERT_EQ(r.out.size(), 1u);
    EXPECT_EQ(r.out[0][63], 0.5f);
}
