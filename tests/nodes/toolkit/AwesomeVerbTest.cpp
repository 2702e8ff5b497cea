// The toolkit reverbs: the stored controls are kept apart from the nodes until stored or reset to
// defaults, and each store reaches the node it names, clamped by that node's range.
#include <gtest/gtest.h>

#include <memory>

#include "nodes/toolkit/AwesomeVerb.h"

using namespace tessaly;
using namespace corvo;

namespace {

// The graph's nodes, found from the output: mixer ← attenuator ← reverb ← [high-pass ←] muter.
struct Graph {
    // Each step back along connections() casts to the type expected there, and a cast to another
    // type gives null. That is how a reverb without a high-pass is told apart: its first input is
    // a Fader, so highpass stays null.
    explicit Graph(const AwesomeVerb& v) {
        mixer = std::dynamic_pointer_cast<DryWetMixer>(v.output());
        attenuator = std::dynamic_pointer_cast<Fader>(mixer->connections()[1]);
        verb = std::dynamic_pointer_cast<CostelloReverb>(attenuator->connections()[0]);
        highpass = std::dynamic_pointer_cast<HighPassFilter>(verb->connections()[0]);
        // The muter is one step further back when a high-pass sits between it and the reverb.
        muter = std::dynamic_pointer_cast<Fader>(highpass ? highpass->connections()[0] : verb->connections()[0]);
    }
    std::shared_ptr<DryWetMixer> mixer;
    std::shared_ptr<Fader> attenuator, muter;
    std::shared_ptr<CostelloReverb> verb;
    std::shared_ptr<HighPassFilter> highpass;
};

}  // namespace

TEST(AwesomeVerb, StoredValuesReadBackWhileTheNodesHoldTheirOwnDefaults) {
    AwesomeVerbHighpass v(nullptr);
    Graph g(v);
    ASSERT_TRUE(g.mixer && g.attenuator && g.verb && g.highpass && g.muter);
    EXPECT_EQ(g.mixer->connections()[0], nullptr);  // the dry side is the composite's input
    EXPECT_FLOAT_EQ(v.mix(), 0.666f);
    EXPECT_FLOAT_EQ(v.verbAmount(), 0.9f);
    EXPECT_FALSE(v.bypass());
    EXPECT_EQ(v.loCut(), 0.0f);
    // Construction writes none of the stored values to the nodes: a mix of 0.666 stands beside a
    // gain of 1, and an amount of 0.9 beside a feedback of 0.6.
    EXPECT_EQ(g.attenuator->gain(), 1.0f);
    EXPECT_EQ(float(g.attenuator->leftGain), 1.0f);
    EXPECT_FLOAT_EQ(float(g.verb->feedback), 0.6f);
    EXPECT_EQ(float(g.verb->cutoffFrequency), 4000.0f);
    EXPECT_EQ(float(g.highpass->cutoffFrequency), 6900.0f);
    EXPECT_EQ(float(g.highpass->resonance), 0.0f);
    EXPECT_EQ(float(g.mixer->balance), 0.5f);
    EXPECT_TRUE(v.isEnabled());

    AwesomeVerb plain(nullptr);
    Graph p(plain);
    EXPECT_EQ(p.highpass, nullptr);
    ASSERT_NE(p.muter, nullptr);
    EXPECT_EQ(p.muter, std::dynamic_pointer_cast<Fader>(p.verb->connections()[0]));
}

TEST(AwesomeVerb, EachControlReachesItsNodeAndDefaultsLeaveTheStoredLowCut) {
    AwesomeVerbHighpass v(nullptr);
    Graph g(v);
    // One unit of the control is 5,000 Hz, so 1 lands inside the filter's range and passes
    // unchanged.
    v.setLoCut(1);
    EXPECT_EQ(float(g.highpass->cutoffFrequency), 5000.0f);
    v.setLoCut(5);  // 25,000 Hz, held at the filter's upper end
    EXPECT_EQ(float(g.highpass->cutoffFrequency), 22050.0f);
    v.setMix(0.3f);
    EXPECT_FLOAT_EQ(float(g.attenuator->leftGain), 0.3f);
    EXPECT_FLOAT_EQ(float(g.attenuator->rightGain), 0.3f);
    // Bypass works by zeroing the fader ahead of the reverb, which cuts what enters it rather than
    // what leaves it.
    v.setBypass(true);
    EXPECT_FALSE(v.isEnabled());
    EXPECT_EQ(float(g.muter->leftGain), 0.0f);
    struct Case {
        float amount, feedback;
    };
    // The stored amount keeps the raw 2 and -1; only the node's feedback is held to 0 ... 1.
    for (const Case c : {Case{0.5f, 0.5f}, Case{2, 1}, Case{-1, 0}}) {
        v.setVerbAmount(c.amount);
        EXPECT_EQ(v.verbAmount(), c.amount);
        EXPECT_EQ(float(g.verb->feedback), c.feedback) << c.amount;
    }

    // Bypass is still on and the amount is still -1 here, so the checks below see real changes.
    // The low cut is the exception: the filter gets 0 while the stored value stays at 5, and the
    // two differ until the next setLoCut.
    v.setToDefaultValues();
    EXPECT_EQ(float(g.highpass->cutoffFrequency), 10.0f);  // 0 held at the lower end
    EXPECT_EQ(v.loCut(), 5.0f);
    EXPECT_FLOAT_EQ(float(g.attenuator->leftGain), 0.666f);
    EXPECT_EQ(float(g.muter->leftGain), 1.0f);
    EXPECT_FLOAT_EQ(float(g.verb->feedback), 0.9f);
    EXPECT_TRUE(v.isEnabled());
}

TEST(AwesomeVerb, RoutingAgainReplacesTheNodes) {
    AwesomeVerb v(nullptr);
    // This copy keeps the old output alive, so a new node cannot reuse its address and compare
    // equal.
    const auto before = v.output();
    v.routeAudio(nullptr);
    EXPECT_NE(v.output(), before);
    Graph g(v);
    // Routing does not apply the stored mix to the new attenuator, which starts at its own gain of
    // 1.
    EXPECT_EQ(g.attenuator->gain(), 1.0f);
}
