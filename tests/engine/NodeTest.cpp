/*
 * Builds small trees of nodes, wires them into an engine and checks the connections, descriptions,
 * default controls and parameters that result. A parent holds its inputs in a list, and walking
 * down from an attached root brings each input into the engine and connects it, so the root has to
 * be attached before the walk. Most wiring tests compare the engine's connection points, as pairs
 * of destination node and bus, with what the lists say. Later tests drive a recording unit through
 * the generic node interface and look at what it received.
 */
#include <gtest/gtest.h>

#include "engine/Mixer.h"
#include "engine/Node.h"
#include "platform/foundation/OSLog.h"
#include "platform/units/RenderDriver.h"
#include "tests/testsupport/engine/GraphTestSupport.h"
#include "tests/testsupport/AllocationCounter.h"

using namespace tessaly;
using namespace testsupport;
using platform::AVAudioEngine;

namespace {

constexpr const char* kDifferentEngines = "🛑 Error: Attempt to connect nodes from different engines.";

// A root node attached to a fresh engine.
struct Wired {
    std::shared_ptr<AVAudioEngine> engine = AVAudioEngine::make();
    // Only the root is attached here; its inputs join the engine when the tree is wired.
    std::shared_ptr<Node> attach(std::shared_ptr<Node> root) {
        engine->attach(root->avAudioNode());
        return root;
    }
};

class FilterNode : public TestNode {
public:
    FilterNode()
        : TestNode(std::make_shared<platform::AVAudioUnitEffect>(std::make_shared<RecorderUnit>())),
          cutoff(NodeParameterDef("cutoff", "Cutoff", 3, 1000, {20, 20000}, platform::kAudioUnitParameterUnit_Hertz,
                                  AudioUnitParameterOptionsDefault)),
          enabled(NodeParameterDef("enabled", "Enabled", 1, 1, {0, 1}, platform::kAudioUnitParameterUnit_Boolean,
                                   AudioUnitParameterOptionsDefault)) {
        // Declaration order decides the order in the parameter tree. Setup is left to the test, so
        // it can look at the result of that call itself.
        declareParameters(this, cutoff, enabled);
    }
    Parameter<float> cutoff;
    Parameter<bool> enabled;
};

// Declares nothing of its own: the base's members are not walked for it.
class PlainFilterNode : public FilterNode {};

}  // namespace

TEST(NodeWiring, WiringTwiceMakesNoSecondConnectionAndStillReachesEveryLeaf) {
    Wired w;
    auto leaf = source();
    auto middle = effect({leaf});
    auto root = w.attach(effect({middle}));
    root->makeAVConnections();
    // A second walk has to recognise the connections already made, or each source would end up
    // feeding two buses.
    root->makeAVConnections();
    EXPECT_EQ(destinations(*w.engine, middle->avAudioNode()).size(), 1u);
    EXPECT_EQ(destinations(*w.engine, leaf->avAudioNode()).size(), 1u);

    // A leaf added below an already wired node is reached by the next walk from the root.
    auto late = source();
    // Pushing into the list makes no connection by itself. The late node is second in it, which is
    // why bus 1 is expected after the walk.
    middle->inputs.push_back(late);
    root->makeAVConnections();
    auto points = destinations(*w.engine, late->avAudioNode());
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0], std::make_pair(middle->avAudioNode().get(), size_t(1)));
}

TEST(NodeWiring, ANodeListedTwiceFeedsBothBusesOfAUnitButAMixerOnce) {
    Wired w;
    auto shared = source();
    // A plain unit wires inputs by their place in the list, so the same source takes buses 0 and
    // 1. The mixer below skips a source that already feeds it, and one connection remains.
    auto unit = w.attach(effect({shared, shared}));
    unit->makeAVConnections();
    auto points = destinations(*w.engine, shared->avAudioNode());
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], std::make_pair(unit->avAudioNode().get(), size_t(0)));
    EXPECT_EQ(points[1], std::make_pair(unit->avAudioNode().get(), size_t(1)));

    Wired m;
    auto twice = source();
    auto mixer = std::make_shared<Mixer>(std::vector<std::shared_ptr<Node>>{twice, twice}, "m");
    m.attach(mixer);
    mixer->makeAVConnections();
    EXPECT_EQ(destinations(*m.engine, twice->avAudioNode()).size(), 1u);
}

TEST(NodeWiring, FanOutSurvivesASecondDestinationAndItsDisconnect) {
    Wired w;
    auto shared = source();
    auto first = w.attach(effect({shared}));
    first->makeAVConnections();
    auto mixer = std::make_shared<Mixer>(std::vector<std::shared_ptr<Node>>{shared});
    w.attach(mixer);
    // Wiring the second parent must add to the source's destinations, not replace the one made for
    // the first.
    mixer->makeAVConnections();
    EXPECT_EQ(destinations(*w.engine, shared->avAudioNode()).size(), 2u);

    // Not an input of `first`: nothing changes.
    disconnect(first->avAudioNode(), mixer->avAudioNode());
    EXPECT_EQ(destinations(*w.engine, shared->avAudioNode()).size(), 2u);

    // The destination comes first and the input to be cut from it second; the source's other
    // connection has to survive.
    disconnect(mixer->avAudioNode(), shared->avAudioNode());
    auto points = destinations(*w.engine, shared->avAudioNode());
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].first, first->avAudioNode().get());

    // The only destination gone: the output is disconnected completely.
    disconnect(first->avAudioNode(), shared->avAudioNode());
    EXPECT_TRUE(destinations(*w.engine, shared->avAudioNode()).empty());
}

TEST(NodeWiring, AnInputOfAnotherEngineRefusesTheWholeTreeAtErrorLevel) {
    platform::CapturingLogSink log;
    Wired w, other;
    auto free = source();
    auto foreign = source();
    // Attaching the source elsewhere is what makes it foreign; it must still belong to that engine
    // at the end.
    other.engine->attach(foreign->avAudioNode());
    auto deep = effect({foreign});
    // The free input comes before the foreign branch, so a walk that checked each node only on
    // reaching it would already have attached it. Finding it without an engine shows that the
    // whole tree is checked before anything is wired.
    auto root = w.attach(effect({free, deep}));
    root->makeAVConnections();
    // Nothing half wired: the inputs before the foreign branch stay out too.
    EXPECT_EQ(free->avAudioNode()->engine(), nullptr);
    EXPECT_EQ(deep->avAudioNode()->engine(), nullptr);
    EXPECT_EQ(foreign->avAudioNode()->engine(), other.engine);
    ASSERT_EQ(log.count(kDifferentEngines), 1u);
    bool errorLevel = false;
    // The count above shows only that the message appeared, so the matching record is looked up to
    // check its level as well.
    for (const auto& r : log.records())
        if (r.message.find(kDifferentEngines) != std::string::npos) errorLevel = r.type == platform::OSLogType::error;
    EXPECT_TRUE(errorLevel);
}

TEST(NodeWiring, NodeWithoutEngineIsNotWiredAndDetachWalksTheTree) {
    auto leaf = source();
    auto root = effect({leaf});
    // Without an engine on the root the walk has nothing to attach the leaf to, and leaves it
    // alone.
    root->makeAVConnections();
    EXPECT_EQ(leaf->avAudioNode()->engine(), nullptr);

    Wired w;
    w.attach(root);
    root->makeAVConnections();
    // Disconnecting removes the connections but leaves the nodes attached, so the leaf keeps its
    // engine until the detach below, which goes down the whole tree.
    root->disconnectAVInputs();
    EXPECT_TRUE(destinations(*w.engine, leaf->avAudioNode()).empty());
    EXPECT_EQ(leaf->avAudioNode()->engine(), w.engine);
    root->detach();
    EXPECT_EQ(root->avAudioNode()->engine(), nullptr);
    EXPECT_EQ(leaf->avAudioNode()->engine(), nullptr);
}

TEST(NodeWiring, ConnectMixerUsesTheNextFreeBusOnce) {
    Wired w;
    auto mixer = std::make_shared<platform::AVAudioMixerNode>();
    auto a = dcSource(0.1f), b = dcSource(0.2f);
    // The source would be attached as part of connecting, so its missing engine shows that the
    // call gave up early.
    connectMixer(mixer, a);  // no engine yet: nothing
    EXPECT_EQ(a->engine(), nullptr);
    w.engine->attach(mixer);
    connectMixer(mixer, a, *platform::AVAudioFormat::standard(44100, 2));
    // The source already feeds this mixer, so the repeated call is ignored and bus 1 stays free
    // for the next one.
    connectMixer(mixer, a);
    connectMixer(mixer, b);
    ASSERT_EQ(destinations(*w.engine, a).size(), 1u);
    EXPECT_EQ(destinations(*w.engine, a)[0].second, 0u);
    EXPECT_EQ(destinations(*w.engine, b)[0].second, 1u);
}

TEST(NodeWiring, InitializeMixerOnlyForAnEmptyMixerOfARunningEngine) {
    platform::setAudioDeviceFactory([] { return platform::makeNullAudioDevice(); });
    platform::CapturingLogSink log;
    Wired w;
    auto mixer = std::make_shared<platform::AVAudioMixerNode>();
    w.engine->attach(mixer);
    w.engine->connect(mixer, w.engine->outputNode(), std::nullopt);
    // A placeholder is made only if the engine runs, the node is a mixer and nothing is connected
    // to it. Each null result in this test breaks one of these conditions while the others hold.
    EXPECT_EQ(initializeMixer(*w.engine, mixer), nullptr);  // stopped
    w.engine->start();
    auto unit = dcSource(0.5f);
    w.engine->attach(unit);
    EXPECT_EQ(initializeMixer(*w.engine, unit), nullptr);  // not a mixer
    auto placeholder = initializeMixer(*w.engine, mixer);
    ASSERT_NE(placeholder, nullptr);
    // The placeholder is a sampler, already connected to the mixer when it is returned.
    EXPECT_NE(dynamic_cast<platform::AVAudioUnitSampler*>(placeholder.get()), nullptr);
    EXPECT_EQ(destinations(*w.engine, placeholder)[0].first, mixer.get());
    EXPECT_EQ(log.count("⚠️🎚 Added dummy to mixer (" + mixer->description() + " with format"), 1u);
    // The placeholder itself now counts as the mixer's input, so a second call does not stack
    // another one on top.
    EXPECT_EQ(initializeMixer(*w.engine, mixer), nullptr);  // has an input now
    w.engine->stop();
    platform::setAudioDeviceFactory({});
}

TEST(NodeDescription, TreeTextsAndNoTrailingLineBreak) {
    auto leaf = source();
    // Each level adds one space before the arrow. A plain node shows its type name, while the
    // mixer below also shows its own name in quotes.
    EXPECT_EQ(leaf->connectionTreeDescription(), "Tessaly | ↳TestNode");
    auto mixer = std::make_shared<Mixer>(std::vector<std::shared_ptr<Node>>{effect({leaf}), source()}, "m");
    EXPECT_EQ(mixer->connectionTreeDescription(),
              "Tessaly | ↳Mixer(\"m\")\n"
              "Tessaly |  ↳TestNode\n"
              "Tessaly |   ↳TestNode\n"
              "Tessaly |  ↳TestNode");
}

TEST(NodeWiring, AGraphWithACycleIsWalkedToItsEnd) {
    Wired w;
    auto leaf = source();
    auto a = effect({leaf});
    auto b = effect({a});
    a->inputs.push_back(b);  // a -> b -> a
    auto root = w.attach(effect({b}));
    // The path runs root, b, a, and then a's two inputs: the leaf and b again. As b is already on
    // the path it is printed once more with a mark and not entered, which ends the walk.
    EXPECT_EQ(root->connectionTreeDescription(),
              "Tessaly | ↳TestNode\n"
              "Tessaly |  ↳TestNode\n"
              "Tessaly |   ↳TestNode\n"
              "Tessaly |    ↳TestNode\n"
              "Tessaly |    ↳TestNode (cycle)");
    // Each of these calls walks the same looped graph. Returning at all is the result being
    // tested, as a walk that did not remember its path would recurse forever.
    root->makeAVConnections();
    root->readLastRenderTimes();
    root->disconnectAVInputs();
    root->detach();
    a->inputs.pop_back();  // the shared pointers of the cycle let go of each other
}

TEST(NodeDefaults, StartStopAndBypassDriveTheBypassFlag) {
    auto node = effect();
    struct Case {
        void (Node::*op)();
        bool started;
    };
    // The cases share one node and alternate between off and on, so each call has to change the
    // state left by the one before.
    for (auto c : {Case{&Node::stop, false}, Case{&Node::start, true}, Case{&Node::bypass, false}, Case{&Node::play, true}}) {
        (node.get()->*c.op)();
        EXPECT_EQ(node->isStarted(), c.started);
        EXPECT_EQ(node->avAudioNode()->auAudioUnit()->shouldBypassEffect(), !c.started);
    }
    // Through the Node interface a mixer answers with the bypass flag, not its volume.
    auto mixer = std::make_shared<Mixer>(0.0f);
    // Both calls use the same object with volume 0 and still differ, so the answer depends on the
    // type through which the mixer is reached.
    EXPECT_FALSE(mixer->isStarted());
    EXPECT_TRUE(static_cast<Node&>(*mixer).isStarted());
}

TEST(NodeDefaults, ResetReachesAudioUnitsOnly) {
    auto node = effect();
    node->reset();
    // The recorder counts its resets, so exactly one shows that the call arrived and was not
    // repeated.
    EXPECT_EQ(recorder(*node).resets, 1);
    source()->reset();  // not an audio unit: nothing
}

TEST(NodeDefaults, ScheduleMIDIEventReachesTheUnitAtImmediatePlusOffsetOnCableZeroWithoutAllocating) {
    auto node = effect();
    platform::UnitRenderDriver driver(node->avAudioNode()->auAudioUnit());
    // Status 0x90 is a note on and 0x80 a note off, both on the first channel and for note 60.
    MIDIEvent on{{0x90, 60, 100}};
    MIDIEvent off{{0x80, 60, 0}};
    testsupport::resetCountedAllocations();
    {
        testsupport::CountAllocationsScope counting;
        // The later event is scheduled first on purpose. The unit has to receive them by time,
        // with the one without an offset at frame 0 and this one at frame 17, inside the 64 frames
        // rendered.
        node->scheduleMIDIEvent(on, 17);
        node->scheduleMIDIEvent(off);
    }
    EXPECT_EQ(testsupport::countedAllocations(), 0u);
    ASSERT_EQ(driver.render(64), platform::noErr);
    auto& unit = recorder(*node);
    ASSERT_EQ(unit.seenCount(), 2u);
    EXPECT_EQ(unit.seen(0).frame, 0);
    EXPECT_EQ(unit.seen(1).frame, 17);
    EXPECT_EQ(unit.seen(1).cable, 0);
    EXPECT_EQ(unit.seen(1).length, 3);
    EXPECT_EQ(unit.seen(1).bytes, (std::array<uint8_t, 3>{0x90, 60, 100}));

    // A unit without a MIDI block: nothing happens.
    source()->scheduleMIDIEvent(on, 0);
}

TEST(NodeParameters, SetupWalksTheTypesOwnMembersInDeclarationOrder) {
    FilterNode filter;
    // Setup creates the tree on the unit and ties each member's parameter to its entry there,
    // which the pointer comparisons below confirm.
    filter.setupParameters();
    auto tree = filter.avAudioNode()->auAudioUnit()->parameterTree();
    ASSERT_NE(tree, nullptr);
    auto all = tree->allParameters();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->identifier(), "cutoff");
    EXPECT_EQ(all[0]->address(), 3u);
    EXPECT_EQ(all[0]->minValue(), 20);
    EXPECT_EQ(all[0]->maxValue(), 20000);
    EXPECT_EQ(all[0]->unit(), platform::kAudioUnitParameterUnit_Hertz);
    EXPECT_EQ(all[0]->flags(), AudioUnitParameterOptionsDefault);
    EXPECT_EQ(all[1]->identifier(), "enabled");
    // The definition asks for 1000, but setup leaves the unit's own value in place, so code that
    // wants the default has to write it.
    EXPECT_NE(all[0]->value(), 1000) << "the default is not applied";
    auto params = filter.parameters();
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0], filter.cutoff.param);
    EXPECT_EQ(params[0]->parameter(), all[0]);
    EXPECT_EQ(params[0]->avAudioNode(), filter.avAudioNode());

    // Assignment and conversion on the typed member go through the parameter, so they work only
    // after setup.
    filter.cutoff = 440.0f;
    EXPECT_EQ(float(filter.cutoff), 440.0f);
    filter.enabled = true;
    EXPECT_TRUE(filter.enabled);

    PlainFilterNode plain;
    // The base constructor has declared its two members by now, yet the derived type reports none,
    // because declarations count for the exact type that made them.
    EXPECT_TRUE(plain.parameters().empty());
    auto bare = effect();
    bare->setupParameters();
    // A node with nothing declared still gets a tree, only an empty one, so later code finds no
    // parameters instead of no tree.
    ASSERT_NE(bare->avAudioNode()->auAudioUnit()->parameterTree(), nullptr);
    EXPECT_TRUE(bare->avAudioNode()->auAudioUnit()->parameterTree()->allParameters().empty());
    EXPECT_TRUE(bare->parameters().empty());
}
