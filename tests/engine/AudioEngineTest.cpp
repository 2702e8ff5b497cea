/*
 * Checks how AudioEngine turns a tree of nodes into connections of the platform engine and keeps
 * both in step. setOutput checks the tree, creates the main mixer when it is needed, wires the new
 * root into it and detaches the old tree; if the engine was running, it is started again
 * afterwards. The tests look at both sides, the nodes' own input lists and the platform's
 * connection points, because one could be right while the other is stale. Sound is checked by
 * rendering a slice offline or by driving a fake device's callback by hand.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/AudioEngine.h"
#include "engine/Settings.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/OSLog.h"
#include "tests/testsupport/engine/EngineFixture.h"
#include "tests/testsupport/engine/GraphTestSupport.h"
#include "tests/testsupport/platform/engine/OfflineEngine.h"

using namespace tessaly;
using namespace testsupport;

namespace {

// Keeps the process-wide format and device choice as they were.
class AudioEngineTest : public testsupport::EngineFixture {
protected:
    // The bundle is shared by the whole process. A usage text left behind would break the
    // microphone test, which starts by expecting that there is none.
    void TearDown() override {
        EngineFixture::TearDown();
        platform::Bundle::main().removeObject("NSMicrophoneUsageDescription");
    }

    // Renders one slice offline and returns it.
    std::shared_ptr<platform::AVAudioPCMBuffer> renderOffline(AudioEngine& engine, uint32_t frames = 512) {
        // Wraps the engine's own platform engine with slices of up to 1024 frames, so `frames`
        // should stay within that to be served by one call.
        testsupport::OfflineEngine offline(1024, Settings::audioFormat(), engine.avEngine);
        // The start is passed as a callback, which lets the helper choose the moment for it within
        // its own set-up.
        offline.begin([&] { engine.start(); });
        // An ASSERT would not compile in a function that returns a value. The buffer is returned
        // even after a failure, so a caller that reads samples should check its length.
        EXPECT_EQ(offline.render(frames), platform::AVAudioEngineManualRenderingStatus::success);
        return offline.buffer;
    }

    // Text and level must match in the same record. The sink's own contains and count take just
    // the text, so they can't tell an error from an informational line.
    static bool loggedAtError(const platform::CapturingLogSink& log, const std::string& text) {
        for (const auto& r : log.records())
            if (r.message.find(text) != std::string::npos && r.type == platform::OSLogType::error) return true;
        return false;
    }
};

}  // namespace

TEST_F(AudioEngineTest, TheMainMixerAppearsWithTheFirstOutput) {
    AudioEngine engine;
    EXPECT_EQ(engine.maximumFrameCount, 1024u);
    // The mixer doesn't exist until there is an output, so code that uses mainMixerNode must
    // expect null before the first setOutput.
    EXPECT_EQ(engine.connectionTreeDescription(), "Tessaly | mainMixerNode is nil");
    // An effect over a source gives a tree two levels deep. With the mixer above it, the
    // description has three lines, each indented one space further than the one before.
    auto root = effect({source()});
    engine.setOutput(root);
    ASSERT_NE(engine.mainMixerNode, nullptr);
    EXPECT_EQ(engine.mainMixerNode->name(), "Tessaly Engine Mixer");
    EXPECT_EQ(engine.connectionTreeDescription(),
              "Tessaly | ↳Mixer(\"Tessaly Engine Mixer\")\n"
              "Tessaly |  ↳TestNode\n"
              "Tessaly |   ↳TestNode");
    // Seen from the platform side: bus 0 of the output node must be fed by the mixer's own audio
    // node.
    auto toOutput = engine.avEngine->inputConnectionPoint(engine.avEngine->outputNode(), 0);
    ASSERT_TRUE(toOutput.has_value());
    EXPECT_EQ(toOutput->node, engine.mainMixerNode->avAudioNode());
}

TEST_F(AudioEngineTest, AssigningTheSameOutputTwiceLeavesOneInput) {
    AudioEngine engine;
    auto root = source();
    engine.setOutput(root);
    auto mixer = engine.mainMixerNode;
    // Assigning the current root again must not stack a second connection on the mixer, which
    // would sum the same signal twice.
    engine.setOutput(root);
    EXPECT_EQ(engine.mainMixerNode, mixer);
    ASSERT_EQ(engine.mainMixerNode->inputs.size(), 1u);
    // The input list and the platform's connections are separate records, so the count is checked
    // in both.
    EXPECT_EQ(destinations(*engine.avEngine, root->avAudioNode()).size(), 1u);
    // A rebuild wires the existing tree again. It has to replace the old connections, not add to
    // them.
    engine.rebuildGraph();
    EXPECT_EQ(engine.mainMixerNode->inputs.size(), 1u);
    EXPECT_EQ(destinations(*engine.avEngine, root->avAudioNode()).size(), 1u);
}

TEST_F(AudioEngineTest, ReplacingTheOutputWhileRunningRestartsAndDetachesTheOldTree) {
    AudioEngine engine;
    auto oldLeaf = source();
    auto oldRoot = effect({oldLeaf});
    engine.setOutput(oldRoot);
    engine.start();
    ASSERT_TRUE(engine.avEngine->isRunning());
    auto newRoot = effect({source()});
    engine.setOutput(newRoot);
    EXPECT_TRUE(engine.avEngine->isRunning());
    // Detaching covers the whole old tree, not just its root: the leaf below it has no engine
    // either.
    EXPECT_EQ(oldRoot->avAudioNode()->engine(), nullptr);
    EXPECT_EQ(oldLeaf->avAudioNode()->engine(), nullptr);
    EXPECT_EQ(newRoot->avAudioNode()->engine(), engine.avEngine);
    ASSERT_EQ(engine.mainMixerNode->inputs.size(), 1u);
    EXPECT_EQ(engine.mainMixerNode->inputs[0], newRoot);

    // No output: the mixer stays without inputs and the engine is not restarted.
    platform::CapturingLogSink log;
    // The sink was made just before, so it sees this call alone. The engine was running, so a
    // restart is attempted, and with no output it ends in the same message that start() logs.
    engine.setOutput(nullptr);
    EXPECT_FALSE(engine.avEngine->isRunning());
    EXPECT_TRUE(engine.mainMixerNode->inputs.empty());
    EXPECT_EQ(log.count("🛑 Error: Attempt to start engine with no output."), 1u);
}

TEST_F(AudioEngineTest, AFailedRestartAfterRewiringIsLogged) {
    AudioEngine engine;
    engine.setOutput(source());
    engine.start();
    // The swap comes after the first start, which needs a working device. From here on the factory
    // yields a null device, so the restart inside setOutput has nothing to open.
    platform::setAudioDeviceFactory([] { return std::unique_ptr<platform::AudioDevice>(); });
    platform::CapturingLogSink log;
    // setOutput doesn't pass the failed restart on to its caller. Code that needs sound afterwards
    // has to look at isRunning.
    EXPECT_NO_THROW(engine.setOutput(source()));
    EXPECT_FALSE(engine.avEngine->isRunning());
    EXPECT_TRUE(loggedAtError(log, "🛑 Error: Could not restart the engine after rewiring:"));
}

TEST_F(AudioEngineTest, StartWithoutOutputNeitherThrowsNorStarts) {
    AudioEngine engine;
    platform::CapturingLogSink log;
    // A start without output is a logged refusal, not an error the caller has to catch.
    EXPECT_NO_THROW(engine.start());
    EXPECT_FALSE(engine.avEngine->isRunning());
    EXPECT_EQ(log.count("🛑 Error: Attempt to start engine with no output."), 1u);
}

TEST_F(AudioEngineTest, ASampleRateChangeRebuildsTheMainMixer) {
    AudioEngine engine;
    engine.setOutput(source());
    // Holding the old mixer keeps it alive, so the later comparison can't be fooled by a new mixer
    // placed at the same address.
    auto before = engine.mainMixerNode;
    EXPECT_EQ(before->avAudioNode()->outputFormat(0).sampleRate(), 44100);
    Settings::setSampleRate(48000);
    platform::CapturingLogSink log;
    auto root = source();
    // The engine picks up the changed rate while rewiring, and this is the call that logs the new
    // mixer.
    engine.setOutput(root);
    EXPECT_EQ(log.count("Sample Rate has changed, creating new mainMixerNode at 48000.0"), 1u);
    ASSERT_NE(engine.mainMixerNode, before);
    EXPECT_EQ(before->avAudioNode()->engine(), nullptr);
    EXPECT_EQ(engine.mainMixerNode->avAudioNode()->outputFormat(0).sampleRate(), 48000);
    // The platform's output node has to follow too. Otherwise a 48000 Hz mixer would feed a
    // connection still set to 44100 Hz.
    EXPECT_EQ(engine.avEngine->outputNode()->inputFormat(0).sampleRate(), 48000);
    EXPECT_EQ(engine.mainMixerNode->inputs.size(), 1u);
}

TEST_F(AudioEngineTest, TheMicrophoneNeedsItsUsageText) {
    platform::CapturingLogSink log;
    AudioEngine engine;
    EXPECT_EQ(engine.input(), nullptr);
    EXPECT_TRUE(loggedAtError(
        log, "To use the microphone, you must include the NSMicrophoneUsageDescription in your Info.plist"));

    // Set to mono on purpose: the 2 channels expected below then prove that input() took the
    // format from the device.
    Settings::setChannelCount(1);
    platform::Bundle::main().setObject("NSMicrophoneUsageDescription", std::string("Record"));
    auto input = engine.input();
    ASSERT_NE(input, nullptr);
    EXPECT_FALSE(input->isNotConnected);
    EXPECT_EQ(input->name().size(), 18u);
    EXPECT_EQ(Settings::channelCount(), 2u);
    // The shared settings now hold the rate of the input node, so nodes made later match the
    // microphone.
    EXPECT_EQ(Settings::sampleRate(), engine.avEngine->inputNode()->outputFormat(0).sampleRate());
    auto from = engine.avEngine->inputConnectionPoint(input->avAudioNode(), 0);
    ASSERT_TRUE(from.has_value());
    EXPECT_EQ(from->node, engine.avEngine->inputNode());
    // Asking again returns the existing node, and the device node still has a single destination,
    // so input() may be called repeatedly.
    EXPECT_EQ(engine.input(), input);
    EXPECT_EQ(destinations(*engine.avEngine, engine.avEngine->inputNode()).size(), 1u);
}

TEST_F(AudioEngineTest, AnOutputOfAnotherEngineIsRefused) {
    AudioEngine a, b;
    auto root = source();
    a.setOutput(root);
    platform::CapturingLogSink log;
    b.setOutput(root);
    EXPECT_TRUE(loggedAtError(log, "🛑 Error: Attempt to connect nodes from different engines."));
    EXPECT_EQ(root->avAudioNode()->engine(), a.avEngine);
    // The refusal comes before the engine builds its mixer, so a rejected first output leaves no
    // half-made graph behind.
    EXPECT_EQ(b.mainMixerNode, nullptr);
}

TEST_F(AudioEngineTest, OfflineRenderingMixesAtTheMixerVolume) {
    AudioEngine engine;
    auto mixer = std::make_shared<Mixer>(std::vector<std::shared_ptr<Node>>{source(0.25f)}, "m");
    // Set before the mixer belongs to an engine. The rendered result shows that the volume is kept
    // when it is attached.
    mixer->setVolume(0.5f);
    engine.setOutput(mixer);
    auto buffer = renderOffline(engine);
    ASSERT_EQ(buffer->frameLength(), 512u);
    // 0.25 * 0.5 = 0.125 in each frame of both channels. This also shows that the main mixer on
    // top adds no gain of its own.
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 512; ++i) ASSERT_FLOAT_EQ(buffer->floatChannelData()[c][i], 0.125f) << c << " " << i;
}

TEST_F(AudioEngineTest, AMonoSourceIntoAStereoMixerReachesBothChannels) {
    AudioEngine engine;
    auto mixer = std::make_shared<Mixer>();
    engine.setOutput(mixer);
    // The input is added after the mixer is already the engine's output, so it must be wired into
    // the attached graph right away.
    mixer->addInput(std::make_shared<TestNode>(dcSource(0.3f, 1)));
    auto buffer = renderOffline(engine, 256);
    // The mono signal arrives at 0.3 on both sides, neither halved nor lowered by a pan law.
    for (uint32_t c = 0; c < 2; ++c) EXPECT_FLOAT_EQ(buffer->floatChannelData()[c][100], 0.3f) << c;
}

// A tree with a node of another engine, at the root or below it, is refused before anything is
// touched: this engine keeps its output, and later rewiring here never reaches the other graph.
TEST_F(AudioEngineTest, ARefusedOutputChangesNothingInEitherEngine) {
    AudioEngine a, b;
    auto leafOfA = source();
    auto rootOfA = effect({leafOfA});
    a.setOutput(rootOfA);
    auto ownRoot = source(0.5f);
    b.setOutput(ownRoot);
    struct Case {
        const char* name;
        std::shared_ptr<Node> refused;
    };
    // In the second case the root is a fresh effect that belongs to no engine. A check of the root
    // alone would let it pass, so the whole tree has to be searched.
    const Case cases[] = {{"the root belongs to a", rootOfA}, {"a node below it belongs to a", effect({leafOfA})}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::CapturingLogSink log;
        b.setOutput(c.refused);
        EXPECT_TRUE(loggedAtError(log, "🛑 Error: Attempt to connect nodes from different engines."));
        EXPECT_EQ(b.output(), ownRoot);
        ASSERT_EQ(b.mainMixerNode->inputs.size(), 1u);
        EXPECT_EQ(b.mainMixerNode->inputs[0], ownRoot);
        // The first root still belongs to a, and the fresh effect of the second case must not have
        // been attached to b on the way to the refusal.
        EXPECT_NE(c.refused->avAudioNode()->engine(), b.avEngine);
        // A rebuild walks the stored output. Had the refused tree been kept, this would cut and
        // rewire nodes that a is using.
        b.rebuildGraph();
        EXPECT_EQ(b.output(), ownRoot);
    }
    // Clearing the output detaches b's tree, the step that would tear nodes out of a if b still
    // held them.
    b.setOutput(nullptr);
    b.rebuildGraph();
    // The other engine's graph is whole.
    EXPECT_EQ(rootOfA->avAudioNode()->engine(), a.avEngine);
    EXPECT_EQ(leafOfA->avAudioNode()->engine(), a.avEngine);
    // Ownership alone isn't enough: the leaf must still feed the root inside a, and the root must
    // still have its one destination.
    auto fed = a.avEngine->inputConnectionPoint(rootOfA->avAudioNode(), 0);
    ASSERT_TRUE(fed.has_value());
    EXPECT_EQ(fed->node, leafOfA->avAudioNode());
    EXPECT_EQ(destinations(*a.avEngine, rootOfA->avAudioNode()).size(), 1u);
}

namespace {
// A device at the graph's rate whose callback the test drives, handing it a constant input.
class InputDevice : public platform::AudioDevice {
public:
    explicit InputDevice(platform::AudioDeviceCallback* slot) : slot_(slot) {}
    void open(const platform::AudioDeviceConfig&) override {}
    // Keeps the callback in the test's variable instead of running an audio thread. A restart
    // overwrites it, so the test calls the latest one.
    void start(platform::AudioDeviceCallback callback) override { *slot_ = std::move(callback); }
    void stop() override {}
    void close() override {}
    // Equal to the rate of the graph, so no sample rate conversion disturbs the constant that the
    // test looks for.
    double sampleRate() const override { return 44100; }
    uint32_t bufferFrames() const override { return 256; }
    uint32_t inputChannels() const override { return 2; }
    uint32_t outputChannels() const override { return 2; }
    std::string name() const override { return "Input"; }
    std::string uid() const override { return "input"; }

private:
    // Not owned. The variable it points to must outlive the device.
    platform::AudioDeviceCallback* slot_;
};
}  // namespace

// The microphone node in the output tree stays fed by the device after rewiring: a rebuild cuts
// its inputs and a replaced output detaches it, and wiring it again restores the device link.
TEST_F(AudioEngineTest, TheInputNodeIsHeardAgainAfterEveryRewire) {
    // Declared before the engine, so it is destroyed after it. The device made by the factory
    // below writes through a pointer to this variable.
    platform::AudioDeviceCallback callback;
    platform::setAudioDeviceFactory([&] { return std::make_unique<InputDevice>(&callback); });
    platform::Bundle::main().setObject("NSMicrophoneUsageDescription", std::string("Record"));
    AudioEngine engine;
    auto input = engine.input();
    ASSERT_NE(input, nullptr);
    // Plays the part of the hardware for one block of 256 frames, the size the device reports. The
    // outputs start as zeros, so a 0.5 read back must have passed from the input through the
    // graph.
    auto heard = [&] {
        std::vector<float> inL(256, 0.5f), inR(256, 0.5f), outL(256), outR(256);
        const float* in[2] = {inL.data(), inR.data()};
        float* out[2] = {outL.data(), outR.data()};
        callback(in, out, 256, 0);
        return outL[200];
    };
    // Checks the link from the device node to the microphone node, which tells a lost connection
    // apart from other causes of silence.
    auto fedByDevice = [&] {
        auto from = engine.avEngine->inputConnectionPoint(input->avAudioNode(), 0);
        return from && from->node == engine.avEngine->inputNode();
    };
    engine.setOutput(std::make_shared<Mixer>(std::vector<std::shared_ptr<Node>>{input}, "with input"));
    engine.start();
    EXPECT_FLOAT_EQ(heard(), 0.5f);
    struct Step {
        const char* name;
        std::function<void()> rewire;
    };
    const Step steps[] = {
        {"rebuildGraph", [&] { engine.rebuildGraph(); }},
        {"a new output holding the input", [&] {
             // The second source is silent, so the sum stays at 0.5 while the input sits in a new
             // mixer beside another node.
             engine.setOutput(std::make_shared<Mixer>(std::vector<std::shared_ptr<Node>>{input, source(0.0f)}, "again"));
         }},
        {"the input itself as the output", [&] { engine.setOutput(input); }},
        {"rebuildGraph once more", [&] { engine.rebuildGraph(); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.rewire();
        EXPECT_TRUE(fedByDevice());
        // An ASSERT, so that the block isn't pulled through an engine that failed to restart.
        ASSERT_TRUE(engine.avEngine->isRunning());
        EXPECT_FLOAT_EQ(heard(), 0.5f);
    }
    // Four rewires later there is one link from the device node. Leftover links would show up here
    // as extra destinations.
    EXPECT_EQ(destinations(*engine.avEngine, engine.avEngine->inputNode()).size(), 1u);
    engine.stop();
}
