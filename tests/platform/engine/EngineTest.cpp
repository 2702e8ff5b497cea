/*
 * Checks AVAudioEngine by building small node graphs and reading the samples that come out. Most
 * tests render offline: they connect nodes, call begin, then pull slices and compare the buffer,
 * which holds the latest slice only. The sources are mostly constant, so any gain or sum can be
 * read from a single frame. The real-time tests swap the process-wide audio device factory before
 * they make an engine and clear it at the end, so that later tests do not inherit it. Tap blocks
 * and the render thread report back through atomics, which the tests poll or give time to settle.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "platform/audio/ChannelView.h"
#include "platform/audio/AudioSession.h"
#include "platform/engine/Engine.h"
#include "platform/units/RawAPI.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/Signals.h"
#include "tests/testsupport/platform/engine/Formats.h"
#include "tests/testsupport/platform/engine/OfflineEngine.h"

using namespace platform;

namespace {

using testsupport::dc;
using testsupport::stereo;

// Adds shortcuts to the shared helper of the same name. The graph may be built before or after
// begin, but render needs begin first.
struct OfflineEngine : testsupport::OfflineEngine {
    void begin(AVAudioFrameCount max = 4096) {
        // Has to be set before the base begin, which takes no argument and so can only get the
        // limit from this field.
        maximumFrames = max;
        testsupport::OfflineEngine::begin();
    }
    // source -> a new mixer -> output, in stereo.
    std::shared_ptr<AVAudioMixerNode> throughMixer(const std::shared_ptr<AVAudioNode>& source) {
        // Only the mixer is attached here; callers hand in a source that they have not attached
        // themselves.
        auto mixer = std::make_shared<AVAudioMixerNode>();
        engine->attach(mixer);
        connect(source, mixer);
        engine->connect(mixer, engine->outputNode(), format);
        return mixer;
    }
    // Renders one slice and returns one sample of it. The other channel of the same slice is read
    // from the buffer directly, since a second call would move the engine on. A failed status is
    // recorded without ending the test.
    float render(AVAudioFrameCount frames, uint32_t channel = 0, uint32_t frame = 0) {
        EXPECT_EQ(testsupport::OfflineEngine::render(frames), AVAudioEngineManualRenderingStatus::success);
        return buffer->floatChannelData()[channel][frame];
    }
};

}  // namespace

TEST(EngineGraph, DCThroughAMixerAtHalfVolumeRendersOffline) {
    OfflineEngine o;
    auto source = dc(0.25f);
    auto mixer = o.throughMixer(source);
    mixer->setOutputVolume(0.5f);
    o.begin();
    ASSERT_EQ(o.engine->renderOffline(512, *o.buffer), AVAudioEngineManualRenderingStatus::success);
    EXPECT_EQ(o.buffer->frameLength(), 512u);
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t i = 0; i < 512; ++i) ASSERT_FLOAT_EQ(o.buffer->floatChannelData()[c][i], 0.125f);
    // The engine's clock stands at the end of the slice, 512, while the source reports the time at
    // which its slice began, 0.
    EXPECT_EQ(o.engine->manualRenderingSampleTime(), 512);
    ASSERT_TRUE(source->lastRenderTime().has_value());
    EXPECT_EQ(source->lastRenderTime()->sampleTime(), 0);
    o.engine->reset();
    EXPECT_EQ(o.engine->manualRenderingSampleTime(), 0);
}

TEST(EngineGraph, MonoSourceIntoAStereoMixerReachesBothChannelsAndPanBalances) {
    OfflineEngine o;
    auto mono = *AVAudioFormat::standard(44100, 1);
    auto source = dc(0.5f, nullptr, mono);
    auto mixer = std::make_shared<AVAudioMixerNode>();
    o.engine->attach(source);
    o.engine->attach(mixer);
    o.engine->connect(source, mixer, std::nullopt);  // no format: the source's own (mono)
    o.engine->connect(mixer, o.engine->outputNode(), stereo());
    o.begin();
    EXPECT_FLOAT_EQ(o.render(64, 0), 0.5f);
    EXPECT_FLOAT_EQ(o.buffer->floatChannelData()[1][0], 0.5f);
    // Pan works as a balance: at -0.5 the left side keeps its full gain and the right side is
    // scaled by 1 - 0.5, so 0.5 becomes 0.25. The change applies to the next slice without another
    // begin.
    mixer->setPan(-0.5f);
    EXPECT_FLOAT_EQ(o.render(64, 0), 0.5f);
    EXPECT_FLOAT_EQ(o.buffer->floatChannelData()[1][0], 0.25f);
}

// Volume and pan that would make the mix non-finite or invert it never reach the render thread.
TEST(EngineGraph, AMixerKeepsItsVolumeAndPanFiniteAndInRange) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    // Each row is applied on top of volume 0.5 and pan -0.5. NaN and infinite volumes are ignored
    // and leave 0.5, while a volume of -0.25 is clamped to 0. For pan, NaN is ignored and leaves
    // -0.5, but 2 and negative infinity are clamped to 1 and -1.
    const struct {
        float volume, pan;
        float expectVolume, expectPan;
    } cases[] = {
        {kNaN, kNaN, 0.5f, -0.5f}, {kInf, 2.0f, 0.5f, 1.0f}, {-kInf, -kInf, 0.5f, -1.0f}, {-0.25f, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        OfflineEngine o;
        auto mixer = o.throughMixer(dc(0.5f));
        // Starting from values other than the expected clamps lets the test tell an ignored value
        // from a clamped one.
        mixer->setOutputVolume(0.5f);
        mixer->setPan(-0.5f);
        mixer->setOutputVolume(c.volume);
        mixer->setPan(c.pan);
        EXPECT_EQ(mixer->outputVolume(), c.expectVolume) << c.volume;
        EXPECT_EQ(mixer->pan(), c.expectPan) << c.pan;
        o.begin();
        o.render(64);
        for (uint32_t ch = 0; ch < 2; ++ch) {
            // A positive pan lowers only the left channel and a negative pan only the right. With
            // volume 0.5 and pan -0.5 the gains are 0.5 and 0.25, so the source of 0.5 gives 0.25
            // on the left and 0.125 on the right.
            const float gain = c.expectVolume * (ch == 0 ? (c.expectPan > 0 ? 1 - c.expectPan : 1)
                                                         : (c.expectPan < 0 ? 1 + c.expectPan : 1));
            EXPECT_FLOAT_EQ(o.buffer->floatChannelData()[ch][0], 0.5f * gain) << c.volume << " " << c.pan << " " << ch;
        }
    }
}

TEST(EngineGraph, FanOutRendersTheSourceOncePerCycleAndReconnectReplaces) {
    OfflineEngine o;
    std::atomic<int> calls{0};
    auto source = dc(0.1f, &calls);
    auto a = std::make_shared<AVAudioMixerNode>();
    auto b = std::make_shared<AVAudioMixerNode>();
    auto sum = std::make_shared<AVAudioMixerNode>();
    for (auto n : std::vector<std::shared_ptr<AVAudioNode>>{source, a, b, sum}) o.engine->attach(n);
    // Joins one output to two readers in a single call: bus 0 of one mixer and bus 1 of the other,
    // which had no such bus yet.
    o.engine->connect(source, {AVAudioConnectionPoint(a, 0), AVAudioConnectionPoint(b, 1)}, 0, stereo());
    auto points = o.engine->outputConnectionPoints(source, 0);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].node, a);
    EXPECT_EQ(points[1].bus, 1u);
    EXPECT_EQ(b->numberOfInputs(), 2u);  // the bus array grew to take bus 1
    o.engine->connect(a, sum, 0, 0, stereo());
    o.engine->connect(b, sum, 0, 1, stereo());
    o.engine->connect(sum, o.engine->outputNode(), stereo());
    o.begin();
    // Both branches carry 0.1 and meet in the last mixer, giving 0.2. The source must still have
    // been called just once, because its second reader gets the samples already rendered in this
    // cycle.
    EXPECT_NEAR(o.render(128), 0.2f, 1e-6);
    EXPECT_EQ(calls.load(), 1);

    // A new list of connection points replaces the old one instead of adding to it. The first
    // mixer loses its input, so only one branch of 0.1 is left in the sum.
    o.engine->connect(source, {AVAudioConnectionPoint(b, 1)}, 0, stereo());
    EXPECT_EQ(o.engine->outputConnectionPoints(source, 0).size(), 1u);
    EXPECT_FALSE(o.engine->inputConnectionPoint(a, 0).has_value());
    EXPECT_NEAR(o.render(128), 0.1f, 1e-6);
}

TEST(EngineGraph, DetachFreesTheMixerBusAndClearsTheEngine) {
    auto engine = AVAudioEngine::make();
    auto mixer = std::make_shared<AVAudioMixerNode>();
    auto first = dc(0), second = dc(0);
    engine->attach(mixer);
    engine->attach(first);
    engine->attach(second);
    engine->attach(first);  // idempotent
    // No bus is named, so each connection takes the next free one: the first source gets bus 0 and
    // the second bus 1.
    engine->connect(first, mixer, stereo());
    engine->connect(second, mixer, stereo());
    EXPECT_EQ(engine->inputConnectionPoint(mixer, 1)->node, second);
    EXPECT_EQ(mixer->nextAvailableInputBus(), 2u);
    engine->detach(first);
    EXPECT_EQ(first->engine(), nullptr);
    // The second source still holds bus 1, so the next free bus is the gap left at 0 and not the
    // one after the last in use.
    EXPECT_EQ(mixer->nextAvailableInputBus(), 0u);
    auto other = AVAudioEngine::make();
    // The node still belongs to the first engine and has to be detached there before another
    // engine may take it.
    EXPECT_THROW(other->attach(second), Error);
    // The input node's input side is the hardware format.
    EXPECT_TRUE(engine->inputNode()->inputFormat(0).isValid());
    EXPECT_EQ(engine->inputNode()->inputFormat(0), engine->inputNode()->outputFormat(0));
}

TEST(EngineManual, RefusesInvalidRequests) {
    OfflineEngine o;
    EXPECT_THROW(o.engine->renderOffline(64, *o.buffer), Error);  // not in manual mode
    EXPECT_THROW(o.engine->enableManualRenderingMode(AVAudioEngineManualRenderingMode::offline, stereo(), 0), Error);
    // Larger than the request of 5000 frames, so that the refusal comes from the limit of 4096
    // given to begin and not from a lack of room.
    auto bigBuffer = AVAudioPCMBuffer::make(stereo(), 8192);
    o.begin(4096);
    EXPECT_THROW(o.engine->renderOffline(5000, *bigBuffer), Error);
    // Manual rendering is already on after begin, and its settings cannot be changed in that
    // state.
    EXPECT_THROW(o.engine->enableManualRenderingMode(AVAudioEngineManualRenderingMode::offline, stereo(), 512), Error);
    // Nothing connected to the output renders silence.
    EXPECT_EQ(o.render(64), 0.0f);
}

TEST(EngineManual, GraphEditsBetweenRendersTakeEffect) {
    OfflineEngine o;
    auto mixer = std::make_shared<AVAudioMixerNode>();
    o.engine->attach(mixer);
    o.engine->connect(mixer, o.engine->outputNode(), stereo());
    o.begin();
    EXPECT_EQ(o.render(64), 0.0f);
    // The source is made, attached and connected after begin, so the running graph has to pick up
    // each edit by the next slice.
    auto source = dc(0.3f);
    o.engine->attach(source);
    o.engine->connect(source, mixer, stereo());
    EXPECT_FLOAT_EQ(o.render(64), 0.3f);
    o.engine->disconnectNodeOutput(source);
    EXPECT_EQ(o.render(64), 0.0f);
}

TEST(EngineTaps, DeliverEveryFrameInManualRenderingAndStopAfterRemoval) {
    OfflineEngine o;
    auto source = dc(0.5f);
    auto mixer = std::make_shared<AVAudioMixerNode>();
    o.engine->attach(source);
    o.engine->attach(mixer);
    o.engine->connect(source, mixer, stereo());
    o.engine->connect(mixer, o.engine->outputNode(), stereo());
    std::atomic<int> buffers{0};
    std::atomic<bool> wrongThread{false};
    std::atomic<int64_t> lastTime{-1};
    auto caller = std::this_thread::get_id();
    // The block runs on a thread other than the one that renders, so everything it reports is
    // atomic. It counts only full buffers that carry the source's value in the second channel.
    mixer->installTap(0, 256, std::nullopt, [&](std::shared_ptr<AVAudioPCMBuffer> b, AVAudioTime when) {
        if (std::this_thread::get_id() == caller) wrongThread = true;
        if (b->frameLength() == 256 && b->floatChannelData()[1][10] == 0.5f) ++buffers;
        lastTime = when.sampleTime();
    });
    // A bus holds one tap at a time, so a second one is refused until the first is removed.
    EXPECT_THROW(mixer->installTap(0, 256, std::nullopt, [](auto, auto) {}), Error);
    o.begin();
    // Eight slices of 512 frames are 4096 frames, or 16 tap buffers of 256. The last of them
    // starts at 15 * 256 = 3840.
    for (int i = 0; i < 8; ++i) o.render(512);
    // Delivery lags behind rendering, so this waits up to about a second and leaves as soon as all
    // buffers are in.
    for (int i = 0; i < 500 && buffers.load() < 16; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(buffers.load(), 16);
    EXPECT_EQ(lastTime.load(), 15 * 256);
    EXPECT_FALSE(wrongThread.load());
    mixer->removeTap(0);
    mixer->removeTap(0);  // idempotent
    o.render(512);
    // Gives a stray buffer time to arrive, since otherwise the count could be compared before a
    // late delivery shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(buffers.load(), 16);
}

TEST(EngineTaps, ATapCanRemoveItselfFromItsOwnBlock) {
    OfflineEngine o;
    auto source = dc(0.5f);
    o.engine->attach(source);
    o.engine->connect(source, o.engine->outputNode(), stereo());
    std::atomic<int> calls{0};
    // Four slices of 512 frames would fill 16 buffers of 128. Only the first may reach the block,
    // even if more were rendered before the removal, and removing the tap from inside its own
    // block must not deadlock.
    source->installTap(0, 128, std::nullopt, [&](auto, auto) {
        ++calls;
        source->removeTap(0);
    });
    o.begin();
    for (int i = 0; i < 4; ++i) o.render(512);
    for (int i = 0; i < 200 && calls.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls.load(), 1);
}

TEST(EngineRealTime, StartFailsWithoutADevice) {
    // A factory that returns a null pointer stands for a machine without audio hardware. Building
    // the graph still works, and the failure comes from start, which must leave the engine
    // stopped.
    setAudioDeviceFactory([] { return std::unique_ptr<AudioDevice>(); });
    auto engine = AVAudioEngine::make();
    auto source = dc(0.1f);
    engine->attach(source);
    engine->connect(source, engine->mainMixerNode(), stereo());
    EXPECT_THROW(engine->start(), Error);
    EXPECT_FALSE(engine->isRunning());
    setAudioDeviceFactory({});
}

TEST(EngineRealTime, NullDeviceRendersTapsAndAcceptsEditsWhileRunningWithoutAllocating) {
    setAudioDeviceFactory([] { return makeNullAudioDevice(); });
    auto engine = AVAudioEngine::make();
    auto mixer = engine->mainMixerNode();
    // Read by the source on every render, so the test thread can switch the counting on the render
    // thread on and off from outside.
    std::atomic<bool> countOnRenderThread{true};
    auto counting = std::make_shared<AVAudioSourceNode>(stereo(), [&](bool*, const AudioTimeStamp*, AVAudioFrameCount frames,
                                                                      AudioBufferList* out) -> OSStatus {
        // The source runs on the render thread: count what that thread allocates from here on.
        testsupport::setCountAllocationsOnThisThread(countOnRenderThread.load());
        for (uint32_t c = 0; c < out->mNumberBuffers; ++c)
            std::fill_n(ChannelView{out}[c], frames, 0.2f);
        return noErr;
    });
    engine->attach(counting);
    engine->connect(counting, mixer, stereo());
    std::atomic<int> tapped{0};
    mixer->installTap(0, 512, std::nullopt, [&](auto b, auto) {
        if (b->floatChannelData()[0][0] > 0.1f) ++tapped;
    });
    // Called after the graph and the tap are set up, so that the count starts from zero just
    // before the engine runs.
    testsupport::resetCountedAllocations();
    AVAudioSession::sharedInstance().reset();
    engine->start();
    EXPECT_TRUE(engine->isRunning());
    // The session describes the device in use.
    auto route = AVAudioSession::sharedInstance().currentRoute();
    ASSERT_EQ(route.outputs.size(), 1u);
    EXPECT_EQ(route.outputs[0]->portName(), "Null Output");
    EXPECT_EQ(AVAudioSession::sharedInstance().sampleRate(), 44100.0);
    std::vector<std::shared_ptr<AVAudioNode>> extra;
    // The edits allocate on the test thread, which is not counted because counting is switched on
    // per thread. The pauses let render cycles run between edits, so the graph really changes
    // under a running engine.
    for (int i = 0; i < 10; ++i) {
        auto s = dc(0.01f);
        engine->attach(s);
        engine->connect(s, mixer, stereo());
        extra.push_back(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    for (auto& s : extra) {
        engine->detach(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Counting ends before stop. The pause gives the render thread time to call the source once
    // more and see the flag, so that shutting down is not counted.
    countOnRenderThread = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    engine->stop();
    EXPECT_FALSE(engine->isRunning());
    // The sleeps add up to at least 230 ms, and a tap buffer of 512 frames at 44.1 kHz lasts about
    // 12 ms, so more than five leaves a wide margin for a slow machine.
    EXPECT_GT(tapped.load(), 5);
    EXPECT_EQ(testsupport::countedAllocations(), 0u);
    mixer->removeTap(0);
    setAudioDeviceFactory({});
}

namespace {
// A device the test drives by hand, at a rate of its own.
class HandDevice : public AudioDevice {
public:
    // The slot belongs to the test and must outlive the device, which writes the engine's callback
    // into it on start. The test then plays the part of the hardware by calling it.
    explicit HandDevice(AudioDeviceCallback* slot, uint32_t inputs = 0) : slot_(slot), inputs_(inputs) {}
    void open(const AudioDeviceConfig&) override {}
    void start(AudioDeviceCallback callback) override { *slot_ = std::move(callback); }
    // The callback stays in the slot after a stop, so a test must not call it once the engine has
    // stopped.
    void stop() override {}
    void close() override {}
    // Fixed whatever configuration open is given, so the engine has to adapt to the device.
    double sampleRate() const override { return 48000; }
    uint32_t bufferFrames() const override { return 480; }
    uint32_t inputChannels() const override { return inputs_; }
    uint32_t outputChannels() const override { return 2; }
    std::string name() const override { return "Hand"; }
    std::string uid() const override { return "hand"; }

private:
    AudioDeviceCallback* slot_;
    uint32_t inputs_;
};
}  // namespace

TEST(EngineRealTime, ADeviceAtAnotherRateHearsTheGraphResampled) {
    AudioDeviceCallback callback;
    setAudioDeviceFactory([&] { return std::make_unique<HandDevice>(&callback); });
    auto engine = AVAudioEngine::make();
    double phase = 0;
    auto sine = std::make_shared<AVAudioSourceNode>(stereo(), [&](bool*, const AudioTimeStamp*, AVAudioFrameCount frames,
                                                                  AudioBufferList* out) -> OSStatus {
        // The phase advances by a 1 kHz step at 44.1 kHz and carries over between calls, so the
        // tone has no jumps where one render call ends and the next begins.
        for (uint32_t i = 0; i < frames; ++i, phase += 2 * testsupport::kPi * 1000 / 44100)
            for (uint32_t c = 0; c < out->mNumberBuffers; ++c) ChannelView{out}[c][i] = float(0.5 * std::sin(phase));
        return noErr;
    });
    engine->attach(sine);
    engine->connect(sine, engine->mainMixerNode(), stereo());
    engine->start();
    ASSERT_TRUE(callback);
    std::vector<float> left(480), right(480), heard;
    float* out[2] = {left.data(), right.data()};
    for (int period = 0; period < 100; ++period) {  // one second at 48 kHz
        callback(nullptr, out, 480, 0);
        // The first ten periods are dropped to let the start settle. The other 90 periods of 480
        // frames make 43200 frames, which is 0.9 s at 48 kHz.
        if (period >= 10) heard.insert(heard.end(), left.begin(), left.end());
    }
    engine->stop();
    setAudioDeviceFactory({});
    int crossings = 0;
    float peak = 0;
    for (size_t i = 1; i < heard.size(); ++i) {
        // Counts upward zero crossings, one per cycle, so 0.9 s of 1 kHz gives about 900. Without
        // resampling the tone would play at 1000 * 48000 / 44100, or about 1088 Hz, and give about
        // 980, far outside the tolerance of 3.
        if (heard[i - 1] < 0 && heard[i] >= 0) ++crossings;
        peak = std::max(peak, std::fabs(heard[i]));
    }
    // 0.9 s of a 1 kHz tone at the device rate, at its level.
    EXPECT_NEAR(crossings, 900, 3);
    EXPECT_NEAR(peak, 0.5f, 0.02f);
}

TEST(EngineRealTime, TheInputNodeTakesTheDevicesFormatBeforeStart) {
    AudioDeviceCallback callback;
    // The factory is in place before the engine exists, and start is never called, so the callback
    // stays empty. The four channels and 48 kHz must therefore come from asking the device alone.
    setAudioDeviceFactory([&] { return std::make_unique<HandDevice>(&callback, 4); });
    auto engine = AVAudioEngine::make();
    auto format = engine->inputNode()->outputFormat(0);
    EXPECT_EQ(format.channelCount(), 4u);
    EXPECT_EQ(format.sampleRate(), 48000.0);
    EXPECT_EQ(engine->inputNode()->inputFormat(0), format);
    setAudioDeviceFactory({});
}
