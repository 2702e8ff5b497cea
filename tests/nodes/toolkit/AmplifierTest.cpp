// The toolkit amplifier: channel gains, the common gain's read-backs, and its glide.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "nodes/toolkit/Amplifier.h"
#include "platform/units/RenderDriver.h"

using corvo::Amplifier;
using tessaly::au;

namespace {

// The node's unit rendered alone, each input channel held at its constant; the output channels
// of every call appended.
struct UnitRender {
    UnitRender(const tessaly::Node& node, std::vector<std::vector<float>> constants)
        : driver(node.avAudioNode()->auAudioUnit()), levels(constants.size()) {
        for (size_t c = 0; c < constants.size(); ++c) levels[c] = constants[c].front();
        driver.setSource([this](platform::NSInteger, int64_t, platform::AVAudioPCMBuffer& b) {
            for (uint32_t c = 0; c < b.format().channelCount(); ++c)
                std::fill_n(b.floatChannelData()[c], b.frameLength(), levels[std::min<size_t>(c, levels.size() - 1)]);
        });
    }
    bool render(uint32_t frames) {
        if (driver.render(frames) != platform::noErr) return false;
        out.resize(driver.output().format().channelCount());
        for (size_t c = 0; c < out.size(); ++c)
            out[c].insert(out[c].end(), driver.output().floatChannelData()[c], driver.output().floatChannelData()[c] + frames);
        return true;
    }
    platform::UnitRenderDriver driver;
    std::vector<float> levels;
    std::vector<std::vector<float>> out;
};

}  // namespace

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
    a.setDB(-6);
    EXPECT_NEAR(float(a.leftGain), 0.501f, 1e-3);
    EXPECT_NEAR(float(a.rightGain), 0.501f, 1e-3);
    a.setGain(0);
    EXPECT_EQ(a.dB(), -std::numeric_limits<float>::infinity());
    a.rightGain = 2;
    EXPECT_EQ(a.gain(), 0.0f);
}

TEST(Amplifier, AGainChangeGlidesOverTwentyMillisecondsSteppedEveryFrame) {
    Amplifier a(nullptr);
    UnitRender r(a, {std::vector<float>(4096, 1.0f)});
    ASSERT_TRUE(r.render(512));
    a.setGain(0);
    ASSERT_TRUE(r.render(1024));
    for (int c = 0; c < 2; ++c) {
        const auto& o = r.out[size_t(c)];
        for (size_t i = 512; i < 512 + 880; ++i) ASSERT_LT(o[i + 1], o[i]) << c << " " << i;
        EXPECT_EQ(o[512 + 881], 0.0f);
    }
}

TEST(Amplifier, OneChannelFormatsTouchOnlyThatChannel) {
    Amplifier a(nullptr, 0.25f);
    const auto mono = *platform::AVAudioFormat::standard(44100, 1);
    au(a).inputBusses()[0]->setFormat(mono);
    au(a).outputBusses()[0]->setFormat(mono);
    UnitRender r(a, {std::vector<float>(64, 2.0f)});
    ASSERT_TRUE(r.render(64));
    ASSERT_EQ(r.out.size(), 1u);
    EXPECT_EQ(r.out[0][63], 0.5f);
}
