#include "nodes/DynamicsNodes.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "tests/testsupport/nodes/EffectNodeRender.h"

using namespace testsupport;

namespace {


using DynamicsNodes = EffectNodeTest;

}  // namespace

TEST_F(DynamicsNodes, ParameterTablesAreTheSpecifiedOnes) {
    using C = DynamicRangeCompressor;
    using D = TanhDistortion;
    // The compressor's ratio carries the unit hertz, as it is defined.
    expectParameterTableOf<C, 4>(
        "cpsr", {{C::ratioDef, "ratio", "Ratio to compress with, a value > 1 will compress",
                  "DynamicRangeCompressorParameterRatio", 1, 0.01f, 100, Hz},
                 {C::thresholdDef, "threshold", "Threshold (in dB) 0 = max", "DynamicRangeCompressorParameterThreshold", 0,
                  -100, 0, gen},
                 {C::attackDurationDef, "attackDuration", "Attack duration",
                  "DynamicRangeCompressorParameterAttackDuration", 0.1f, 0, 1, sec},
                 {C::releaseDurationDef, "releaseDuration", "Release duration",
                  "DynamicRangeCompressorParameterReleaseDuration", 0.1f, 0, 1, sec}});
    expectParameterTableOf<Panner, 1>(
        "pan2", {{Panner::panDef, "pan",
                  "Panning. A value of -1 is hard left, and a value of 1 is hard right, and 0 is center.",
                  "PannerParameterPan", 0, -1, 1, gen}});
    expectParameterTableOf<Clipper, 1>("clip",
                                       {{Clipper::limitDef, "limit", "Threshold", "ClipperParameterLimit", 1, 0, 1, gen}});
    expectParameterTableOf<D, 4>(
        "dist", {{D::pregainDef, "pregain", "Pregain", "TanhDistortionParameterPregain", 2, 0, 10, gen},
                 {D::postgainDef, "postgain", "Postgain", "TanhDistortionParameterPostgain", 0.5f, 0, 10, gen},
                 {D::positiveShapeParameterDef, "positiveShapeParameter", "Positive Shape Parameter",
                  "TanhDistortionParameterPositiveShapeParameter", 0, -10, 10, gen},
                 {D::negativeShapeParameterDef, "negativeShapeParameter", "Negative Shape Parameter",
                  "TanhDistortionParameterNegativeShapeParameter", 0, -10, 10, gen}});
    expectParameterTableOf<BitCrusher, 2>(
        "btcr", {{BitCrusher::bitDepthDef, "bitDepth", "Bit Depth", "BitCrusherParameterBitDepth", 8, 1, 24, gen},
                 {BitCrusher::sampleRateDef, "sampleRate", "Sample Rate (Hz)", "BitCrusherParameterSampleRate", 10000, 0,
                  20000, Hz}});

    // The balancer: no parameters, the signal then the comparator.
    auto signal = constant(0.1f), comparator = constant(0.2f);
    Balancer balancer(signal, comparator);
    EXPECT_EQ(au(balancer).componentDescription().componentSubType, platform::fourCharCode("blnc"));
    EXPECT_EQ(balancer.connections(), (std::vector<std::shared_ptr<Node>>{signal, comparator}));
    EXPECT_TRUE(balancer.parameters().empty());
}

TEST_F(DynamicsNodes, EachNodeShapesItsInputInTheEngine) {
    // Panner: equal power, 0.7071 of the level on each side at the centre, silence opposite a hard pan.
    auto centre = render(std::make_shared<Panner>(constant(0.5f)), 0.05);
    ASSERT_EQ(centre.size(), 2u);
    EXPECT_NEAR(centre[0].back(), 0.5f * 0.70710678f, 1e-5);
    EXPECT_NEAR(centre[1].back(), 0.5f * 0.70710678f, 1e-5);
    auto left = render(std::make_shared<Panner>(constant(0.5f), -1.0f), 0.05);
    EXPECT_NEAR(left[0].back(), 0.5f, 1e-5);
    EXPECT_NEAR(left[1].back(), 0.0f, 1e-6);

    // Clipper at limit 1: never beyond ±1, and a loud input reaches the ceiling.
    auto clipped = render(std::make_shared<Clipper>(sine(220, 2.0f)), 0.1);
    ASSERT_FALSE(clipped.empty());
    float peak = 0;
    for (float v : clipped[0]) peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(peak, 0.99f);

    // Tanh distortion with its defaults: 0.30517578 x tanh(13.1072 x), a squared-off sine.
    auto distorted = render(std::make_shared<TanhDistortion>(sine(220, 1.0f)), 0.1);
    ASSERT_FALSE(distorted.empty());
    peak = 0;
    for (float v : distorted[0]) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.30517578f, 1e-6);
    size_t nearPeak = 0;
    for (float v : distorted[0]) nearPeak += std::fabs(v) > 0.29f;
    EXPECT_GT(double(nearPeak) / double(distorted[0].size()), 0.8);

    // Bit crusher with its defaults (8 bits, 10,000 Hz) at 44,100 Hz holds each value about 4.41 samples.
    auto crushed = render(std::make_shared<BitCrusher>(sine(97, 0.9f)), 0.5);
    ASSERT_FALSE(crushed.empty());
    size_t changes = 0;
    for (size_t i = 1; i < crushed[0].size(); ++i) changes += crushed[0][i] != crushed[0][i - 1];
    EXPECT_NEAR(double(crushed[0].size()) / double(changes), 4.41, 0.1);

    // Compressor: at ratio 1 it leaves the level; at ratio 10 with a -30 dB threshold it lowers a loud sine.
    const double in = levelDb(render(sine(440, 0.8f), 0.5)[0], 11025);
    const double unity = levelDb(render(std::make_shared<DynamicRangeCompressor>(sine(440, 0.8f)), 0.5)[0], 11025);
    const double squashed = levelDb(
        render(std::make_shared<DynamicRangeCompressor>(sine(440, 0.8f), 10.0f, -30.0f, 0.01f, 0.1f), 0.5)[0], 11025);
    EXPECT_NEAR(unity, in, 0.5);
    EXPECT_LT(squashed, in - 10);
}

TEST_F(DynamicsNodes, TheBalancerFollowsItsComparatorPerChannel) {
    // Different levels per channel on the comparator: each channel of the signal follows its own.
    const double rate = Settings::audioFormat().sampleRate();
    auto comparator = source([rate](uint32_t c, uint64_t n) {
        return float((c == 0 ? 0.05 : 0.2) * std::sin(platform::dsp::kTwoPi * 300 * double(n) / rate));
    });
    auto out = render(std::make_shared<Balancer>(sine(1000, 0.5f), comparator), 1.0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NEAR(levelDb(out[0], 22050), 20 * std::log10(0.05 / std::sqrt(2.0)), 1.0);
    EXPECT_NEAR(levelDb(out[1], 22050), 20 * std::log10(0.2 / std::sqrt(2.0)), 1.0);
    // A silent comparator fades the signal towards silence.
    auto faded = render(std::make_shared<Balancer>(sine(1000, 0.5f), constant(0)), 1.0);
    ASSERT_FALSE(faded.empty());
    EXPECT_LT(levelDb(faded[0], 33075), -60);
}

TEST_F(DynamicsNodes, OneChannelFormatsAndTheEndsOfEveryRangeStayFinite) {
    const std::pair<const char*, Make> nodes[] = {
        {"cpsr", make<DynamicRangeCompressor>()}, {"pan2", make<Panner>(0.3f)}, {"clip", make<Clipper>()},
        {"dist", make<TanhDistortion>()},         {"btcr", make<BitCrusher>()},
        {"blnc", [](std::shared_ptr<Node> in) -> std::shared_ptr<Node> {
             return std::make_shared<Balancer>(std::move(in), sine(300, 0.3f));
         }}};
    for (const auto& [code, makeNode] : nodes) {
        SCOPED_TRACE(code);
        // A positive shape grows as e^(x x shape): the distortion is only held inside the float range.
        expectFiniteAtRangeEndsAndAfterNonFiniteInput(makeNode, std::string(code) == "dist" ? FLT_MAX : 1e6f);
        // One channel: the channel is processed (as the left side for the panner) and nothing else is touched.
        ASSERT_NO_FATAL_FAILURE(expectMonoAsTheLeftOfStereo(makeNode));
    }
}
