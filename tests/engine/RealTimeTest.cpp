/*
 * Proves that scheduling a MIDI event and writing a parameter from inside a render callback
 * allocate nothing. A silent source node sits in a mixer beside the target; its callback makes
 * both calls on the target in the first four cycles and counts the cycles that left the allocation
 * count unchanged. The test thread polls until that work has shown up, stops the engine and then
 * checks what the target's recorder received.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/audio/ChannelView.h"
#include "engine/AudioEngine.h"
#include "tests/testsupport/engine/GraphTestSupport.h"
#include "tests/testsupport/AllocationCounter.h"

using namespace tessaly;
using namespace testsupport;

namespace {

class GainNode : public TestNode {
public:
    GainNode()
        : TestNode(std::make_shared<platform::AVAudioUnitEffect>(std::make_shared<RecorderUnit>())),
          gain(NodeParameterDef("gain", "Gain", 0, 1, {0, 2}, platform::kAudioUnitParameterUnit_LinearGain,
                                AudioUnitParameterOptionsDefault)) {
        declareParameters(this, gain);
        setupParameters();
    }
    Parameter<float> gain;
};

}  // namespace

// What the instrument does on the render thread of a running engine: schedule notes and write
// parameter values, with allocation counting switched on inside the render callback.
TEST(RealTime, MIDIAndParameterWritesFromTheRenderThreadAllocateNothing) {
    platform::setAudioDeviceFactory([] { return platform::makeNullAudioDevice(); });
    auto target = std::make_shared<GainNode>();
    const MIDIEvent note{{0x90, 64, 90}};
    // Written by the render callback and read by the test thread; declared before the engine, so
    // they are destroyed after it.
    std::atomic<int> cycles{0};
    std::atomic<int> checked{0};
    auto driver = std::make_shared<TestNode>(std::make_shared<platform::AVAudioSourceNode>(
        *platform::AVAudioFormat::standard(44100, 2),
        [&, target = target.get()](bool*, const platform::AudioTimeStamp*, platform::AVAudioFrameCount frames,
                                   platform::AudioBufferList* out) -> platform::OSStatus {
            for (uint32_t c = 0; c < out->mNumberBuffers; ++c)
                for (uint32_t i = 0; i < frames; ++i) ChannelView{out}[c][i] = 0;
            if (cycles.fetch_add(1) < 4) {
                size_t before = testsupport::countedAllocations();
                testsupport::setCountAllocationsOnThisThread(true);
                target->scheduleMIDIEvent(note, 3);
                // The counter is already incremented here, so the four writes are 0.6, 0.7, 0.8
                // and 0.9; the last one is the value expected at the end.
                target->gain.param->setValue(0.5f + 0.1f * float(cycles.load()));
                testsupport::setCountAllocationsOnThisThread(false);
                if (testsupport::countedAllocations() == before) checked.fetch_add(1);
            }
            return platform::noErr;
        }));
    AudioEngine engine;
    engine.setOutput(std::make_shared<Mixer>(std::vector<std::shared_ptr<Node>>{driver, target}, "mix"));
    engine.start();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // A fifth cycle means the fourth callback has returned, so its result is in checked. The
    // deadline turns a stalled device into failed expectations instead of a hang.
    while ((cycles.load() < 5 || recorder(*target).seenCount() < 4) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    engine.stop();
    platform::setAudioDeviceFactory({});
    EXPECT_GE(cycles.load(), 4);
    EXPECT_EQ(checked.load(), 4) << "a render-thread call allocated";
    ASSERT_GE(recorder(*target).seenCount(), 4u);
    EXPECT_EQ(recorder(*target).seen(0).bytes, (std::array<uint8_t, 3>{0x90, 64, 90}));
    EXPECT_EQ(recorder(*target).seen(0).frame, 3);
    EXPECT_NEAR(float(target->gain), 0.9f, 1e-6);
}
