// The conductor audio unit: kind checks, host events at their offsets, long calls in slices,
// render errors, effect input, and rendering without allocating while a host automates.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/testsupport/auv3/AUv3TestSupport.h"
#include "platform/foundation/Console.h"
#include "platform/units/Status.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/Signals.h"

namespace {

using namespace testsupport;
using platform::AUEventSampleTime;

struct ConductorUnitFixture {
    std::shared_ptr<TestConductor> conductor = std::make_shared<TestConductor>();
    std::shared_ptr<TY5_AUv3_Instrument_AudioUnit> unit =
        std::make_shared<TY5_AUv3_Instrument_AudioUnit>(instrumentDescription(), 0, conductor);
};

TEST(ConductorUnitDeathTest, ConductorKindMustFitTheComponentType) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(TY5_AUv3_Instrument_AudioUnit(instrumentDescription(), 0, std::make_shared<KindlessConductor>()),
                 "Type is MusicDevice but not using AUV3SynthConductor");
    EXPECT_DEATH(TY5_AUv3_Effect_AudioUnit(effectDescription(), 0, std::make_shared<TestConductor>()),
                 "Type is MusicEffect but not using AUV3EffectConductor");
}

TEST(ConductorUnit, ConstructionPublishesTheTreeAndStartsTheConductor) {
    // A sequencer conductor passes the kind check of any type.
    auto sequencer = std::make_shared<TestSequencerConductor>();
    TY5_AUv3_Effect_AudioUnit effect(effectDescription(), 0, sequencer);
    EXPECT_EQ(sequencer->starts, 1);

    ConductorUnitFixture f;
    EXPECT_EQ(f.unit->parameterTree(), f.conductor->parameterTree());
    EXPECT_TRUE(f.unit->canProcessInPlace());
    EXPECT_TRUE(f.unit->supportsUserPresets());
    EXPECT_EQ(f.unit->outputBusses().count(), 1u);
    EXPECT_EQ(f.unit->outputBusses()[0]->format(), Settings::audioFormat());
    EXPECT_EQ(f.conductor->starts, 1);

    // Without a conductor the unit cannot be made.
    platform::CapturingConsole console;
    EXPECT_THROW(TY5_AUv3_Instrument_AudioUnit(instrumentDescription(), 0, nullptr), platform::Error);
    EXPECT_TRUE(console.contains("Could not init synth audio unit"));
}

TEST(ConductorUnit, MIDIReachesTheReceiversByKindAndOffset) {
    ConductorUnitFixture f;
    Host host(f.unit, 512);
    ASSERT_EQ(host.render(256), platform::noErr);  // the clock is at 256
    auto& unit = *f.unit;
    scheduleMIDI(unit, 256 + 100, {0x91, 60, 100});   // note-on, channel 1, 100 frames in
    scheduleMIDI(unit, 256 + 10, {0x90, 61, 0});      // note-on with velocity 0 is a note-off
    scheduleMIDI(unit, 256 + 20, {0x82, 62, 40});     // note-off
    scheduleMIDI(unit, 256 + 30, {0xB3, 7, 99});      // controller
    scheduleMIDI(unit, 256 + 40, {0xE0, 0x7F, 0x7F});  // pitch bend, top
    scheduleMIDI(unit, 256 + 50, {0xF0, 1, 2});       // system exclusive: nobody
    scheduleMIDI(unit, 256 + 60, {0x40, 1, 2});       // a data byte: nobody
    scheduleMIDI(unit, 256 + 70, {0x90, 0xC8, 2});    // a data byte out of range: nobody
    ASSERT_EQ(host.render(256), platform::noErr);
    auto received = f.conductor->midi.all();
    std::sort(received.begin(), received.end(), [](auto& a, auto& b) { return a.offset < b.offset; });
    const std::vector<ReceivedMIDI> expected{
        {ReceivedMIDI::noteOff, 61, 0, 0, 10},    {ReceivedMIDI::noteOff, 62, 40, 2, 20},
        {ReceivedMIDI::controller, 7, 99, 3, 30}, {ReceivedMIDI::pitchBend, 16383, 0, 0, 40},
        {ReceivedMIDI::noteOn, 60, 100, 1, 100},
    };
    EXPECT_EQ(received, expected);

    // An event whose time is before the call's start gets offset 0.
    f.conductor->midi.count = 0;
    ASSERT_EQ(host.render(256), platform::noErr);
    scheduleMIDI(unit, 300, {0x80, 60, 0});
    ASSERT_EQ(host.render(256), platform::noErr);
    received = f.conductor->midi.all();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].offset, 0u);
}

// A note a host schedules at frame 100 of a 256-frame call sounds from frame 100 on, and an
// automated ramp reaches its end value within the call.
TEST(ConductorUnit, NoteAtFrameHundredAndRampEndWithinTheCall) {
    ConductorUnitFixture f;
    Host host(f.unit, 512);
    ASSERT_EQ(host.render(256), platform::noErr);
    scheduleMIDI(*f.unit, host.now() + 100, {0x90, 69, 100});
    ASSERT_EQ(host.render(256), platform::noErr);
    const auto out = host.channel(0);
    for (size_t i = 0; i < 100; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    for (size_t i = 100; i < 256; ++i) ASSERT_EQ(out[i], 1.0f) << i;

    f.unit->scheduleParameterBlock()(platform::AUEventSampleTimeImmediate, 256, 0, 0.25f);
    ASSERT_EQ(host.render(256), platform::noErr);
    EXPECT_EQ(f.conductor->values.gain.load(), 0.25f);
    EXPECT_EQ(f.unit->parameterTree()->parameter(platform::AUParameterAddress(0))->value(), 0.25f);
    EXPECT_FLOAT_EQ(host.channel(0)[255], 0.25f);
}

TEST(ConductorUnit, LongCallsRenderInSlicesOfTheInnerMaximum) {
    for (const uint32_t frames : {4096u, 5000u, 8192u}) {
        SCOPED_TRACE(frames);
        ConductorUnitFixture f;
        f.conductor->values["shape"].parameter()->setValue(1);  // a sine shows where each slice starts
        Host host(f.unit, 8192);
        scheduleMIDI(*f.unit, platform::AUEventSampleTimeImmediate, {0x90, 69, 100});
        ASSERT_EQ(host.render(frames), platform::noErr);
        const auto out = host.channel(1);
        ASSERT_EQ(out.size(), frames);
        EXPECT_TRUE(testsupport::allFinite(out));
        // One unbroken sine over every slice.
        const double step = 2 * platform::dsp::kPi * 440.0 / Settings::sampleRate();
        double worst = 0;
        for (uint32_t i = 0; i < frames; ++i) worst = std::max(worst, std::fabs(out[i] - std::sin(step * i)));
        EXPECT_LT(worst, 1e-3);
    }
}

// A host's render thread never waits for a tap inside the unit: a stalled tap block loses
// frames, the host's calls go on.
TEST(ConductorUnit, AStalledTapInsideTheUnitNeverHoldsUpTheHost) {
    ConductorUnitFixture f;
    std::atomic<bool> released{false}, releasedByWatchdog{false};
    std::atomic<int> buffers{0};
    auto node = f.conductor->tone().avAudioNode();
    node->installTap(0, 1024, std::nullopt, [&](std::shared_ptr<platform::AVAudioPCMBuffer>, platform::AVAudioTime) {
        buffers.fetch_add(1);
        while (!released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // Before the fix the calls below wait for the tap for good: the watchdog ends the wait.
    std::thread watchdog([&] {
        for (int i = 0; i < 1200 && !released.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!released.exchange(true)) releasedByWatchdog.store(true);
    });
    {
        Host host(f.unit, 512);
        scheduleMIDI(*f.unit, platform::AUEventSampleTimeImmediate, {0x90, 69, 100});
        // Far more than the tap's ring holds.
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(host.render(512), platform::noErr);
        EXPECT_EQ(host.channel(0)[511], 1.0f);
    }
    EXPECT_FALSE(releasedByWatchdog.load()) << "the host's render calls waited for the tap";
    released.store(true);
    watchdog.join();
    node->removeTap(0);
    EXPECT_GE(buffers.load(), 1);
}

TEST(ConductorUnit, FailedInnerRenderReturnsItsErrorWithSilence) {
    ConductorUnitFixture f;
    Host host(f.unit, 512);
    scheduleMIDI(*f.unit, platform::AUEventSampleTimeImmediate, {0x90, 69, 100});
    ASSERT_EQ(host.render(256), platform::noErr);
    ASSERT_EQ(host.channel(0)[255], 1.0f);
    // A stopped inner engine cannot render: the host hears silence and gets the error.
    f.conductor->engine().stop();
    EXPECT_NE(host.render(256), platform::noErr);
    EXPECT_EQ(testsupport::peak(host.channel(0)), 0.0);
    EXPECT_EQ(testsupport::peak(host.channel(1)), 0.0);
}

TEST(ConductorUnit, RenderBlockOutlivingTheUnitReturnsOne) {
    auto block = ConductorUnitFixture().unit->internalRenderBlock();
    platform::AudioBufferList list{};
    platform::AudioTimeStamp ts;
    platform::AudioUnitRenderActionFlags flags = 0;
    EXPECT_EQ(block(&flags, &ts, 16, 0, &list, nullptr, nullptr), 1);
}

TEST(ConductorUnit, AllocationErrorsReachTheCaller) {
    ConductorUnitFixture f;
    // A format the inner engine's manual rendering refuses.
    auto format = platform::AVAudioFormat::common(platform::AVAudioCommonFormat::pcmFormatInt16, 44100, 2, true);
    ASSERT_TRUE(format);
    try {
        f.unit->outputBusses()[0]->setFormat(*format);
    } catch (const platform::Error&) {
        GTEST_SKIP() << "the bus refuses the format itself";
    }
    platform::CapturingConsole console;
    EXPECT_THROW(f.unit->allocateRenderResources(), platform::Error);
    EXPECT_FALSE(f.unit->renderResourcesAllocated());
}

// A host automating every parameter and playing notes, while the unit logs its diagnostics:
// the render thread allocates nothing; the notifications arrive afterwards.
TEST(ConductorUnit, RendersWithoutAllocatingWhileAHostAutomatesEveryParameter) {
    ConductorUnitFixture f;
    f.unit->debugMode = true;
    Host host(f.unit, 512);
    platform::CapturingConsole console;
    NotificationLog log(kParameterUpdatedNotification);
    auto schedule = f.unit->scheduleParameterBlock();
    const auto parameters = f.unit->parameterTree()->allParameters();
    host.render(256);  // first call warms up
    RenderThreadMessenger::shared().flush();
    const size_t before = log.count();
    testsupport::resetCountedAllocations();
    constexpr int kCalls = 200;
    for (int call = 0; call < kCalls; ++call) {
        const AUEventSampleTime now = host.now();
        for (const auto& parameter : parameters)
            schedule(now + call % 64, call % 2 ? 64 : 0, parameter->address(), float(call % 10) / 9);
        scheduleMIDI(*f.unit, now + 7, {uint8_t(call % 2 ? 0x80 : 0x90), 69, 90});
        testsupport::CountAllocationsScope counting;
        ASSERT_EQ(host.render(256), platform::noErr);
    }
    EXPECT_EQ(testsupport::countedAllocations(), 0u);
    RenderThreadMessenger::shared().flush();
    EXPECT_EQ(log.count() - before, kCalls * parameters.size() - RenderThreadMessenger::shared().droppedCount());
    EXPECT_TRUE(console.contains("handled "));
}

// Two units in one process, each in its own format and block size, rendered turn about.
TEST(ConductorUnit, TwoInstancesWithDifferentFormatsRenderSideBySide) {
    const auto processFormat = Settings::audioFormat();
    struct Instance {
        double rate;
        uint32_t channels;
        uint32_t block;
        ConductorUnitFixture f;
        std::unique_ptr<Host> host;
        std::vector<float> out;
    };
    Instance a{44100, 2, 64, {}, nullptr, {}};
    Instance b{96000, 1, 1000, {}, nullptr, {}};
    for (Instance* i : {&a, &b}) {
        i->f.unit->outputBusses()[0]->setFormat(*platform::AVAudioFormat::standard(i->rate, i->channels));
        i->f.conductor->values["shape"].parameter()->setValue(1);
        i->host = std::make_unique<Host>(i->f.unit, 1024);
        scheduleMIDI(*i->f.unit, platform::AUEventSampleTimeImmediate, {0x90, 69, 100});
    }
    EXPECT_EQ(Settings::audioFormat(), processFormat);
    for (int round = 0; round < 40; ++round)
        for (Instance* i : {&a, &b}) {
            ASSERT_EQ(i->host->render(i->block), platform::noErr);
            const auto channel = i->host->channel(i->channels - 1);
            i->out.insert(i->out.end(), channel.begin(), channel.end());
        }
    for (Instance* i : {&a, &b}) {
        SCOPED_TRACE(i->rate);
        EXPECT_EQ(i->f.unit->renderFormat().sampleRate(), i->rate);
        EXPECT_EQ(i->host->driver->output().format().channelCount(), i->channels);
        EXPECT_LT(std::fabs(testsupport::cents(testsupport::dominantFrequency(i->out, i->rate), 440.0)), 1.0);
        const double step = 2 * platform::dsp::kPi * 440.0 / i->rate;
        double worst = 0;
        for (size_t n = 0; n < i->out.size(); ++n) worst = std::max(worst, std::fabs(i->out[n] - std::sin(step * n)));
        EXPECT_LT(worst, 1e-3);
    }
    EXPECT_EQ(Settings::audioFormat(), processFormat);
}

// An effect conductor: the host's input through the input node to the output.
class TestEffectConductor : public QuietConductor, public AUV3EffectConductor {
public:
    TestEffectConductor() : input_(std::make_shared<AUV3InputNode>()) { engine_.setOutput(input_); }
    AudioEngine& engine() override { return engine_; }
    AUV3InputNode& inputNode() override { return *input_; }

private:
    AudioEngine engine_;
    std::shared_ptr<AUV3InputNode> input_;
};

TEST(EffectUnit, InputPassesThroughInEverySliceAndIsSilentUntilItArrives) {
    auto conductor = std::make_shared<TestEffectConductor>();
    auto unit = std::make_shared<TY5_AUv3_Effect_AudioUnit>(effectDescription(), 0, conductor);
    EXPECT_EQ(unit->inputBusses().count(), 1u);
    Host host(unit, 8192);
    // No input yet: silence, never an earlier call's memory.
    ASSERT_EQ(host.render(256), platform::noErr);
    EXPECT_EQ(testsupport::peak(host.channel(0)), 0.0);

    host.driver->setSource([](platform::NSInteger, int64_t time, platform::AVAudioPCMBuffer& buffer) {
        for (uint32_t c = 0; c < buffer.bufferCount(); ++c)
            for (uint32_t i = 0; i < buffer.frameLength(); ++i)
                buffer.floatChannelData()[c][i] = float((time + i) % 1000) / 1000 * (c ? -1.0f : 1.0f);
    });
    for (const uint32_t frames : {256u, 8192u, 5000u}) {
        SCOPED_TRACE(frames);
        const int64_t start = host.now();
        ASSERT_EQ(host.render(frames), platform::noErr);
        const auto left = host.channel(0), right = host.channel(1);
        for (uint32_t i = 0; i < frames; ++i) {
            ASSERT_EQ(left[i], float((start + i) % 1000) / 1000) << i;
            ASSERT_EQ(right[i], -left[i]) << i;
        }
    }
    // The input stops: silence again.
    host.driver->setSource(nullptr);
    ASSERT_EQ(host.render(256), platform::noErr);
    EXPECT_EQ(testsupport::peak(host.channel(0)), 0.0);
}

TEST(EffectUnit, InputNodeKernelReadsMonoAndMissingLists) {
    AUV3InputNodeDSP kernel;
    kernel.init(2, 48000);
    auto out = platform::AVAudioPCMBuffer::make(*platform::AVAudioFormat::standard(48000, 2), 16);
    out->setFrameLength(16);
    kernel.outputBufferList = out->mutableAudioBufferList();
    // Nothing handed in: the placeholder reads as silence.
    for (uint32_t c = 0; c < 2; ++c) std::fill(out->floatChannelData()[c], out->floatChannelData()[c] + 16, 9.0f);
    kernel.process({0, 16});
    EXPECT_EQ(testsupport::peak(out->floatChannelData()[0], 16), 0.0);
    // A mono list feeds both channels; frames beyond its size are silence.
    auto mono = platform::AVAudioPCMBuffer::make(*platform::AVAudioFormat::standard(48000, 1), 8);
    mono->setFrameLength(8);
    std::fill(mono->floatChannelData()[0], mono->floatChannelData()[0] + 8, 0.5f);
    setInputBuffers(&kernel, mono->mutableAudioBufferList());
    kernel.process({0, 16});
    for (uint32_t c = 0; c < 2; ++c) {
        EXPECT_EQ(out->floatChannelData()[c][7], 0.5f);
        EXPECT_EQ(out->floatChannelData()[c][8], 0.0f);
    }
    setInputBuffers(&kernel, nullptr);
    kernel.process({0, 16});
    EXPECT_EQ(testsupport::peak(out->floatChannelData()[1], 16), 0.0);
}

}  // namespace

namespace {

// What the released-while-rendering test watches, on its own stack (the unit goes midway).
struct ReleaseWatch {
    std::atomic<bool> inside{false}, leave{false}, destroying{false}, released{false};
    std::atomic<std::thread::id> destroyedOn{};
};

class WatchedInstrumentUnit final : public TY5_AUv3_Instrument_AudioUnit {
public:
    WatchedInstrumentUnit(std::shared_ptr<AUV3ConductorProtocol> conductor, ReleaseWatch& watch)
        : TY5_AUv3_Instrument_AudioUnit(instrumentDescription(), 0, std::move(conductor)), watch_(watch) {}
    ~WatchedInstrumentUnit() override {
        watch_.destroyedOn = std::this_thread::get_id();
        watch_.destroying = true;
    }

private:
    ReleaseWatch& watch_;
};

void waitFor(const std::atomic<bool>& flag) {
    while (!flag) std::this_thread::yield();
}

}  // namespace

// The last owner lets go while a render is inside: the unit goes on the owner's thread once the
// render has left, never on the render thread (which would free the engine there, or wait for
// itself).
TEST(ConductorUnit, ReleasedWhileARenderIsInsideItGoesOnTheReleasingThreadAfterTheRender) {
    ReleaseWatch watch;
    auto conductor = std::make_shared<TestSequencerConductor>();
    conductor->callbacks.push_back([&watch](platform::AudioUnitRenderActionFlags, const platform::AudioTimeStamp*,
                                            platform::AUAudioFrameCount, platform::NSInteger) {
        watch.inside = true;
        while (!watch.leave) std::this_thread::yield();
    });
    auto unit = std::make_shared<WatchedInstrumentUnit>(conductor, watch);
    unit->setMaximumFramesToRender(256);
    unit->allocateRenderResources();
    const auto render = unit->internalRenderBlock();

    std::vector<float> left(256), right(256);
    platform::AudioBufferList list;
    list.mNumberBuffers = 2;
    float* channels[2] = {left.data(), right.data()};
    for (uint32_t c = 0; c < 2; ++c) {
        list.mBuffers[c].mNumberChannels = 1;
        list.mBuffers[c].mData = channels[c];
        list.mBuffers[c].mDataByteSize = 256 * sizeof(float);
    }
    platform::AudioTimeStamp timestamp;
    timestamp.mSampleTime = 0;
    timestamp.mFlags = platform::kAudioTimeStampSampleTimeValid;
    std::atomic<platform::OSStatus> status{-1};
    std::thread renderer([&] {
        platform::AudioUnitRenderActionFlags flags = 0;
        status = render(&flags, &timestamp, 256, 0, &list, nullptr, nullptr);
    });
    waitFor(watch.inside);
    std::thread releaser([owned = std::move(unit), &watch]() mutable {
        owned.reset();
        watch.released = true;
    });
    const std::thread::id releaserID = releaser.get_id();
    // Either the releaser starts the unit's end and waits there for the render, or (a render that
    // owns the unit) its reset returns at once and the end is left to the render thread.
    while (!watch.destroying && !watch.released) std::this_thread::yield();
    watch.leave = true;
    renderer.join();
    releaser.join();
    EXPECT_EQ(watch.destroyedOn.load(), releaserID);
    EXPECT_EQ(status.load(), platform::noErr);
}
