/*
 * Runs AudioEngine without an audio device and checks the frames it produces. startTest puts the
 * platform engine into manual rendering and hands back an empty buffer, render then pulls the
 * asked seconds through the node tree in slices, and renderToFile does a whole run of its own into
 * a file. Failures on the startTest and render path are read from a CapturingLogSink, because
 * those calls report through the log and the returned buffer. The expected counts follow from
 * 44100 frames a second. The device test stands apart: it sets up the shared session and reads
 * back the devices derived from it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "platform/audio/ChannelView.h"
#include "engine/AudioEngine.h"
#include "engine/CheckError.h"
#include "engine/Settings.h"
#include "platform/files/AudioFile.h"
#include "platform/foundation/OSLog.h"
#include "tests/testsupport/engine/GraphTestSupport.h"
#include "tests/testsupport/engine/EngineFixture.h"
#include "tests/testsupport/engine/SessionPortSupport.h"
#include "tests/testsupport/Scratch.h"

using namespace tessaly;
using namespace testsupport;

namespace {

// A source writing `value` on every channel that records the size of each render call.
struct SliceSource {
    // Slice sizes in the order the engine asked for them, which is how the tests see where a
    // render was cut.
    std::vector<AVAudioFrameCount> calls;
    // The render block captures `this`, so the struct must stay at its address and outlive the
    // rendering. Copying it would leave the node writing to the old object's list.
    std::shared_ptr<TestNode> node;
    SliceSource(float value, uint32_t channels) {
        node = std::make_shared<TestNode>(std::make_shared<AVAudioSourceNode>(
            *AVAudioFormat::standard(44100, channels),
            [this, value](bool*, const AudioTimeStamp*, AVAudioFrameCount frames, AudioBufferList* out) -> OSStatus {
                calls.push_back(frames);  // offline: on the test's own thread
                // A standard format keeps its channels apart, one buffer to a channel, so the
                // number of buffers is the number of channels to fill.
                for (uint32_t c = 0; c < out->mNumberBuffers; ++c)
                    std::fill_n(ChannelView{out}[c], frames, value);
                return noErr;
            }));
    }
};

class AudioEngineOfflineTest : public testsupport::EngineFixture {};

using testsupport::port;

}  // namespace

TEST_F(AudioEngineOfflineTest, RendersInSlicesOfTheMaximumOnEveryChannel) {
    for (uint32_t channels : {2u, 1u, 4u}) {
        SCOPED_TRACE(channels);
        // Set before the engine and the source are made, so that both work at this channel count.
        Settings::setChannelCount(channels);
        AudioEngine engine;
        SliceSource source(0.25f, channels);
        engine.setOutput(source.node);
        auto empty = engine.startTest(0.1);
        ASSERT_NE(empty, nullptr);
        // 0.1 s at 44100 Hz is 4410 frames. The capacity is there at once, while the length stays
        // 0 because startTest renders nothing yet.
        EXPECT_EQ(empty->frameCapacity(), 4410u);
        EXPECT_EQ(empty->frameLength(), 0u);
        auto buffer = engine.render(0.1);
        ASSERT_NE(buffer, nullptr);
        // Four full slices give 4 * 1024 = 4096 frames, and the rest of the 4410 is a short slice
        // of 314.
        EXPECT_EQ(source.calls, (std::vector<AVAudioFrameCount>{1024, 1024, 1024, 1024, 314}));
        ASSERT_EQ(buffer->frameLength(), 4410u);
        ASSERT_EQ(buffer->format().channelCount(), channels);
        for (uint32_t c = 0; c < channels; ++c) {
            EXPECT_FLOAT_EQ(buffer->floatChannelData()[c][0], 0.25f);
            // The last frame lies in the short fifth slice, so this fails if slices are appended
            // at a wrong offset or the remainder is dropped.
            EXPECT_FLOAT_EQ(buffer->floatChannelData()[c][4409], 0.25f);
        }
        // A second render goes on from where the first ended.
        EXPECT_EQ(engine.render(0.05)->frameLength(), 2205u);
        // The engine's sample clock adds up over render calls: 4410 + 2205 = 6615.
        EXPECT_EQ(engine.avEngine->manualRenderingSampleTime(), 4410 + 2205);
    }
}

TEST_F(AudioEngineOfflineTest, ARenderFailureIsLoggedAndEndsTheLoop) {
    platform::CapturingLogSink log;
    AudioEngine engine;
    SliceSource source(0.5f, 2);
    engine.setOutput(source.node);
    ASSERT_NE(engine.startTest(1), nullptr);
    EXPECT_EQ(engine.render(0.05)->frameLength(), 2205u);
    // Proves that the good render logged nothing, so the single line counted below belongs to the
    // stopped engine.
    EXPECT_FALSE(log.contains("🛑 Could not render offline "));
    // The platform engine stopped under it: the first slice fails, nothing more is tried.
    engine.avEngine->stop();
    auto buffer = engine.render(0.1);
    ASSERT_NE(buffer, nullptr);
    // The buffer is sized for the full request even though no slice succeeded. Callers have to
    // look at the frame length, not at null, to notice this failure.
    EXPECT_EQ(buffer->frameCapacity(), 4410u);
    EXPECT_EQ(buffer->frameLength(), 0u);
    // The request would take five slices. One logged line shows that the loop ended at the first
    // failure instead of trying the other four.
    EXPECT_EQ(log.count("🛑 Could not render offline The engine is not running"), 1u);

    // Without manual rendering there is nothing to render with.
    AudioEngine idle;
    // The sink still holds the line from the stopped engine, which has the same prefix as the one
    // counted next.
    log.clear();
    auto nothing = idle.render(0.1);
    // Either a null or an empty buffer is accepted here. The fixed part of the contract is the
    // single logged line.
    EXPECT_TRUE(nothing == nullptr || nothing->frameLength() == 0);
    EXPECT_EQ(log.count("🛑 Could not render offline "), 1u);
}

TEST_F(AudioEngineOfflineTest, StartTestReportsWhatItCannotSetUp) {
    platform::CapturingLogSink log;
    AudioEngine engine;
    engine.setOutput(source());
    // NaN fails ordinary comparisons, so a plain test for negative values would let it through.
    // 1e5 seconds is finite and positive but means 4.41e9 frames, more than a 32-bit frame count
    // holds (about 4.29e9), and it is refused with the same message.
    for (double seconds : {-1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e5}) {
        SCOPED_TRACE(seconds);
        log.clear();
        EXPECT_EQ(engine.startTest(seconds), nullptr);
        // render checks the duration itself: it is called here without a successful startTest and
        // still reports the seconds.
        EXPECT_EQ(engine.render(seconds), nullptr);
        EXPECT_TRUE(log.contains("🛑 Start Test Error: Seconds needs to be a positive value"));
        EXPECT_TRUE(log.contains("🛑 Could not render offline Seconds needs to be a positive value"));
        // The duration is checked before the mode switch, so a refused call leaves the engine
        // ready for live use.
        EXPECT_FALSE(engine.avEngine->isInManualRenderingMode());
    }
    // A running engine can't switch to manual rendering: no buffer, and the reason logged.
    engine.start();
    ASSERT_TRUE(engine.avEngine->isRunning());
    log.clear();
    EXPECT_EQ(engine.startTest(1), nullptr);
    EXPECT_TRUE(log.contains("🛑 Start Test Error: The engine is running"));
    EXPECT_FALSE(engine.avEngine->isInManualRenderingMode());
    engine.stop();
    // Zero seconds is accepted in spite of the wording of the message. The call also shows that
    // stopping is enough to make startTest work again.
    EXPECT_NE(engine.startTest(0), nullptr);
}

TEST_F(AudioEngineOfflineTest, RenderToFileWritesTheWholeDurationAndLeavesTheEngineIdle) {
    testsupport::ScratchDir scratch("engine-render-to-file");
    platform::URL url(scratch.path("out.wav"));
    AudioEngine engine;
    SliceSource source(0.25f, 2);
    engine.setOutput(source.node);
    std::vector<double> progress;
    int prerenders = 0;
    {
        // The inner block ends the writer's life before the file is opened again for reading at
        // the end of the test.
        auto file = platform::AVAudioFile::forWriting(url, Settings::audioFormat().settings());
        engine.renderToFile(*file, 4096, 1.0, [&] { ++prerenders; }, [&](double p) { progress.push_back(p); });
        EXPECT_EQ(file->length(), 44100);
    }
    // 1 s is 44100 frames: ten slices of 4096 make 40960, and 3140 are left over. The slice size
    // is the one passed to renderToFile, not the 1024 used by render.
    std::vector<AVAudioFrameCount> expected(10, 4096);
    expected.push_back(3140);
    EXPECT_EQ(source.calls, expected);
    // The prerender callback runs once for the whole file, not once for a slice.
    EXPECT_EQ(prerenders, 1);
    ASSERT_FALSE(progress.empty());
    // The last report is exactly 1.0, so a caller can use it to tell that the work is complete.
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_FALSE(engine.avEngine->isRunning());
    EXPECT_FALSE(engine.avEngine->isInManualRenderingMode());
    EXPECT_EQ(platform::AVAudioFile::forReading(url)->length(), 44100);
}

TEST_F(AudioEngineOfflineTest, DevicesComeFromTheSession) {
    auto& session = Settings::session();
    // With no inputs and no route in the session, the list is empty and the current devices have
    // no value, rather than a made-up default.
    EXPECT_TRUE(AudioEngine::inputDevices().empty());
    AudioEngine engine;
    EXPECT_FALSE(engine.outputDevice().has_value());
    EXPECT_FALSE(engine.inputDevice().has_value());

    auto mics = port("Built-In Microphone", "mic", {"Front", "Back", "Bottom"});
    auto usb = port("USB Audio", "usb");
    session.setAvailableInputs(std::vector<AVAudioSessionPortPtr>{mics, usb});
    auto speaker = std::make_shared<platform::AVAudioSessionPortDescription>("Speaker", platform::AVAudioSessionPortBuiltInSpeaker, "spk");
    // The route's input is the USB port while the microphone comes first in the available inputs,
    // so the two sources of a current device can be told apart.
    session.setCurrentRoute({{usb}, {speaker}});

    std::vector<std::string> ids;
    // A port with data sources becomes one device per source, with the source name appended to the
    // port ID ("mic Front"). A port without sources gives one device with the bare ID ("usb").
    for (auto& d : AudioEngine::inputDevices()) ids.push_back(d.name + "|" + d.deviceID);
    EXPECT_EQ(ids, (std::vector<std::string>{"Built-In Microphone|mic Front", "Built-In Microphone|mic Back",
                                             "Built-In Microphone|mic Bottom", "USB Audio|usb"}));
    EXPECT_EQ(AudioEngine::outputDevices(), std::vector<Device>{Device("Speaker", "spk")});
    EXPECT_EQ(engine.outputDevice(), Device("Speaker", "spk"));
    EXPECT_EQ(engine.inputDevice(), Device("USB Audio", "usb"));  // no preference: the route's first input

    // The third argument names the data source. The call looks up the port, makes it the preferred
    // input and then selects that source on it.
    AudioEngine::setInputDevice(Device("Built-In Microphone", "mic", "Back"));
    EXPECT_EQ(session.preferredInput(), mics);
    EXPECT_EQ(mics->selectedDataSource()->dataSourceName(), "Back");
    // The preference now wins over the route, whose first input is still the USB port.
    EXPECT_EQ(engine.inputDevice(), Device("Built-In Microphone", "mic", "Back"));

    try {
        AudioEngine::setInputDevice(Device("Built-In Microphone", "gone"));
        ADD_FAILURE() << "an unknown device was accepted";
    } catch (const platform::Error& e) {
        EXPECT_EQ(commonError(e), CommonError::DeviceNotFound);
    }

    // A refused preferred input passes the session's error on and leaves the data source alone.
    session.injectFailure(platform::AVAudioSession::Operation::setPreferredInput, platform::Error("test", 5, "refused"));
    // "Front" exists on this port, so the injected refusal is the cause of the throw. The order
    // matters: the port is preferred first and the source selected afterwards, which is why "Back"
    // survives.
    EXPECT_THROW(AudioEngine::setInputDevice(Device("Built-In Microphone", "mic", "Front")), platform::Error);
    EXPECT_EQ(mics->selectedDataSource()->dataSourceName(), "Back");
}

// Starting a test again while the engine renders offline: the set-up error is logged, the engine
// keeps rendering offline, and the buffer comes all the same.
TEST_F(AudioEngineOfflineTest, ASecondStartTestKeepsTheEngineRenderingOffline) {
    platform::CapturingLogSink log;
    AudioEngine engine;
    SliceSource source(0.25f, 2);
    engine.setOutput(source.node);
    ASSERT_NE(engine.startTest(0.1), nullptr);
    // Moves the sample clock to 2205, so that the 0 expected after the second start is a real
    // change.
    EXPECT_EQ(engine.render(0.05)->frameLength(), 2205u);
    auto again = engine.startTest(0.1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->frameCapacity(), 4410u);
    EXPECT_TRUE(log.contains("🛑 Start Test Error: The engine is running"));
    EXPECT_TRUE(engine.avEngine->isInManualRenderingMode());
    EXPECT_TRUE(engine.avEngine->isRunning());
    EXPECT_EQ(engine.avEngine->manualRenderingSampleTime(), 0) << "the reset still happened";
    auto buffer = engine.render(0.1);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->frameLength(), 4410u);
    EXPECT_FLOAT_EQ(buffer->floatChannelData()[0][4409], 0.25f);
}
