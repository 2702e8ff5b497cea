/*
 * Checks the gate and trigger calls that a node gains from its protocol classes, using a small
 * node over the probe kernel. The calls queue MIDI on the node's audio unit, a single render
 * delivers it, and the probe's record then shows what arrived. A node built in the generator form
 * takes no MIDI, and there the same calls end the program.
 */
#include <gtest/gtest.h>

#include "kernels/NodeProtocols.h"
#include "platform/engine/Engine.h"
#include "tests/testsupport/kernels/KernelTestSupport.h"

using namespace testsupport;

namespace {

// A generator node over the probe kernel, as the generator nodes are built.
class ProbeNode : public Node, public Gated, public MIDITriggerable {
public:
    explicit ProbeNode(KernelUnitForm form = KernelUnitForm::instrument) : node_(instantiate(form, "tprb")) {}
    // The node is a source, so it has no inputs to report.
    std::vector<std::shared_ptr<Node>> connections() const override { return {}; }
    std::shared_ptr<platform::AVAudioNode> avAudioNode() const override { return node_; }
    ProbeDSP& probe() const { return *static_cast<ProbeDSP*>(au(*this).dsp()); }

private:
    std::shared_ptr<platform::AVAudioNode> node_;
};

}  // namespace

TEST(KernelNode, GateAndTriggerSendNoteOnsAndTriggerStartsTheNode) {
    ProbeNode node;
    EXPECT_EQ(au(node).componentDescription().componentSubType, platform::fourCharCode("tprb"));
    // The node is stopped first, so being started afterwards can only come from the trigger.
    node.stop();
    node.trigger(70, 33);
    EXPECT_TRUE(node.isStarted());
    node.openGate();
    node.closeGate();
    // The events were sent before render resources existed and must still be there for the first
    // render.
    au(node).allocateRenderResources();
    Buffers out(2, 64);
    AudioTimeStamp ts = at(0);
    platform::AudioUnitRenderActionFlags flags = 0;
    ASSERT_EQ(au(node).render(&flags, &ts, 64, 0, &out.list, nullptr), platform::noErr);
    const auto& p = node.probe();
    ASSERT_EQ(p.midiCount, 3u);
    // The rows follow the call order. Closing the gate sends a note-on with velocity 0 and keeps
    // status 0x90.
    const uint8_t expected[3][3] = {{0x90, 70, 33}, {0x90, 64, 127}, {0x90, 64, 0}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(p.midi[i].status, expected[i][0]) << i;
        EXPECT_EQ(p.midi[i].data1, expected[i][1]) << i;
        EXPECT_EQ(p.midi[i].data2, expected[i][2]) << i;
        EXPECT_EQ(p.midi[i].at, 0u) << i;
    }
}

TEST(KernelNodeDeathTest, AGateOnAUnitWithoutMIDIEndsTheProgram) {
    ProbeNode node(KernelUnitForm::generator);
    EXPECT_DEATH(node.openGate(), "Attempt to trigger audio unit which doesn't respond to MIDI.");
    EXPECT_DEATH(node.trigger(60, 100), "Attempt to trigger audio unit which doesn't respond to MIDI.");
}
