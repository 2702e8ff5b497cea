// The shape every kernel node shares, shown on the fader and the stereo field limiter.
#include <gtest/gtest.h>

#include <memory>

#include "kernels/DSPBase.h"
#include "nodes/Fader.h"
#include "nodes/StereoFieldLimiter.h"
#include "nodes/Sampler.h"
#include "tests/testsupport/nodes/NodeTestSupport.h"

using namespace tessaly;
using namespace testsupport;

TEST(KernelNodePattern, DefinitionsAreBuiltOnceWithTheRegisteredAddresses) {
    // The addresses are compared, not the contents: both calls must return the same object. A
    // definition built anew for each call would fail.
    EXPECT_EQ(&Fader::mixToMonoDef(), &Fader::mixToMonoDef());
    struct Case {
        // Held by reference, which is sound because the definitions outlive the call that returns
        // them.
        const NodeParameterDef& def;
        const char* registered;
        AUParameterAddress address;
    };
    const Case cases[] = {
        {Fader::leftGainDef(), "FaderParameterLeftGain", 0},
        {Fader::rightGainDef(), "FaderParameterRightGain", 1},
        {Fader::flipStereoDef(), "FaderParameterFlipStereo", 2},
        {Fader::mixToMonoDef(), "FaderParameterMixToMono", 3},
        {StereoFieldLimiter::amountDef(), "StereoFieldLimiterParameterAmount", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.def.address, c.address) << c.registered;
        // The address is checked twice, as a literal and through the lookup by registered name, so
        // the node and its kernel cannot drift apart. Numbering starts at 0 for each node type.
        EXPECT_EQ(c.def.address, tyGetParameterAddress(c.registered)) << c.registered;
        EXPECT_EQ(c.def.flags, 0xC2000000u) << c.registered;
    }
    // The gain has no practical upper limit.
    EXPECT_EQ(Fader::leftGainDef().range.upper, std::numeric_limits<float>::max());
    EXPECT_EQ(Fader::leftGainDef().unit, platform::kAudioUnitParameterUnit_LinearGain);
    EXPECT_EQ(Fader::flipStereoDef().unit, platform::kAudioUnitParameterUnit_Boolean);
    EXPECT_EQ(StereoFieldLimiter::amountDef().name, "Limiting amount");
    EXPECT_EQ(StereoFieldLimiter::amountDef().defaultValue, 1.0f);
}

TEST(KernelNodePattern, NodesOfOneTypeShareDefinitionsAndPublishThemOnTheirUnit) {
    Fader a(nullptr), b(nullptr);
    const auto pa = a.parameters(), pb = b.parameters();
    ASSERT_EQ(pa.size(), 4u);
    ASSERT_EQ(pb.size(), 4u);
    // The unit's tree must list the parameters in the node's own order, since both are compared
    // index by index below.
    const auto tree = au(a).parameterTree()->allParameters();
    ASSERT_EQ(tree.size(), 4u);
    const char* identifiers[] = {"leftGain", "rightGain", "flipStereo", "mixToMono"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(pa[i]->def().identifier, identifiers[i]);
        EXPECT_EQ(pa[i]->def().address, pb[i]->def().address);
        EXPECT_EQ(tree[i]->identifier(), identifiers[i]);
        EXPECT_EQ(tree[i]->address(), pa[i]->def().address);
    }
    // Each node has its own unit and values.
    a.leftGain = 0.25f;
    // Definitions are shared but values are not: writing to a leaves b at its initial 1.
    EXPECT_EQ(float(b.leftGain), 1.0f);
    EXPECT_NE(au(a).dsp(), au(b).dsp());
}

TEST(KernelNodePattern, InitialValuesAreClampedAndDefaultsReadBack) {
    // Values outside the range are pulled to the nearer end instead of being refused: 5 becomes 1
    // and -3 becomes 0.
    StereoFieldLimiter clamped(nullptr, 5);
    EXPECT_EQ(float(clamped.amount), 1.0f);
    StereoFieldLimiter low(nullptr, -3);
    EXPECT_EQ(float(low.amount), 0.0f);
    // Read from the kernel too, to show that the clamped value and not the raw -3 was passed on.
    EXPECT_EQ(au(low).dsp()->getParameter(0), 0.0f);
    Fader defaults(nullptr);
    EXPECT_EQ(float(defaults.leftGain), Fader::leftGainDef().defaultValue);
    EXPECT_EQ(float(defaults.rightGain), Fader::rightGainDef().defaultValue);
    EXPECT_EQ(defaults.flipStereo, false);
}

TEST(KernelNodePattern, ConnectionsAreTheInputsAndTheUnitIsTheKernels) {
    auto input = std::make_shared<SignalNode>(std::vector<float>(16, 1.0f));
    Fader f(input);
    ASSERT_EQ(f.connections().size(), 1u);
    // The connection is the very node passed in, not a copy.
    EXPECT_EQ(f.connections()[0], input);
    // A node with an input is a music effect, while the sampler, which has none, is a music
    // device.
    EXPECT_EQ(au(f).componentDescription().componentType, platform::kAudioUnitType_MusicEffect);
    EXPECT_EQ(au(f).componentDescription().componentSubType, platform::fourCharCode("fder"));
    Sampler s;
    EXPECT_TRUE(s.connections().empty());
    EXPECT_EQ(au(s).componentDescription().componentType, platform::kAudioUnitType_MusicDevice);
    EXPECT_EQ(au(s).componentDescription().componentSubType, platform::fourCharCode("samp"));
}
