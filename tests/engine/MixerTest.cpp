/*
 * Checks the mixer node alone and inside an engine. The tests without an engine cover how volume
 * and pan are bounded, how the name is chosen and how the input buses are resized; the others
 * attach the mixer to an engine first and compare its list of inputs with the connection points
 * the engine reports for each source. The last test writes volume and pan from one thread while a
 * second reads them and a third renders. Tests that start a live engine swap in a null audio
 * device and restore the default factory afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "engine/Mixer.h"
#include "platform/foundation/OSLog.h"
#include "tests/testsupport/engine/GraphTestSupport.h"

using namespace tessaly;
using namespace testsupport;
using platform::AVAudioEngine;

TEST(Mixer, VolumeIsNeverNegativeAndPanStaysInRange) {
    Mixer mixer;
    EXPECT_EQ(mixer.volume(), 1);
    EXPECT_TRUE(mixer.isStarted());
    mixer.setVolume(-0.5f);
    EXPECT_EQ(mixer.volume(), 0);
    EXPECT_EQ(mixer.mixerAU->outputVolume(), 0);
    EXPECT_FALSE(mixer.isStarted());
    // NaN is turned into 0 like a negative volume; once stored it would compare unequal even to
    // itself.
    mixer.setVolume(std::nanf(""));
    EXPECT_EQ(mixer.volume(), 0);
    // Volume is bounded from below only, so a gain of 2 passes through unchanged, unlike pan,
    // which stops at 1.
    mixer.setVolume(2);
    EXPECT_EQ(mixer.mixerAU->outputVolume(), 2);

    for (auto [in, out] : {std::pair{2.0f, 1.0f}, {-3.0f, -1.0f}, {0.25f, 0.25f}, {std::nanf(""), 0.0f}}) {
        mixer.setPan(in);
        EXPECT_EQ(mixer.pan(), out) << in;
        EXPECT_EQ(mixer.mixerAU->pan(), out) << in;
    }
}

TEST(Mixer, NamesDefaultToTheAddressText) {
    Mixer a, b;
    EXPECT_EQ(a.name().size(), 18u);
    EXPECT_EQ(a.name().substr(0, 2), "0x");
    EXPECT_NE(a.name(), b.name());
    Mixer named(1, "named");
    EXPECT_EQ(named.name(), "named");
    EXPECT_EQ(named.avAudioNode(), named.mixerAU);
}

TEST(Mixer, AddingTwiceKeepsOneEntryAndLogsOnce) {
    platform::CapturingLogSink log;
    auto engine = AVAudioEngine::make();
    auto mixer = std::make_shared<Mixer>();
    // The mixer needs an engine before inputs are added, since the last expectation looks for a
    // real connection and not just an entry in the list.
    engine->attach(mixer->avAudioNode());
    auto input = source();
    mixer->addInput(input);
    mixer->addInput(input);
    EXPECT_EQ(mixer->inputs.size(), 1u);
    EXPECT_TRUE(mixer->hasInput(input));
    EXPECT_EQ(log.count("🛑 Error: Node is already connected to Mixer."), 1u);
    EXPECT_EQ(destinations(*engine, input->avAudioNode()).size(), 1u);
}

TEST(Mixer, RemovingAnInputKeepsItsOtherDestinations) {
    auto engine = AVAudioEngine::make();
    auto shared = source();
    auto other = effect({shared});
    engine->attach(other->avAudioNode());
    // This gives the shared source its first destination, so that adding it to the mixer makes a
    // second one and removal has something to preserve.
    other->makeAVConnections();
    auto mixer = std::make_shared<Mixer>();
    engine->attach(mixer->avAudioNode());
    mixer->addInput(shared);
    mixer->addInput(source());
    ASSERT_EQ(destinations(*engine, shared->avAudioNode()).size(), 2u);

    mixer->removeInput(shared);
    EXPECT_FALSE(mixer->hasInput(shared));
    auto points = destinations(*engine, shared->avAudioNode());
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].first, other->avAudioNode().get());
    mixer->removeInput(source());  // not an input: nothing

    mixer->removeAllInputs();
    EXPECT_TRUE(mixer->inputs.empty());
    // Emptying a mixer that has no inputs left must be harmless.
    mixer->removeAllInputs();
    EXPECT_TRUE(engine->outputConnectionPoints(other->avAudioNode(), 0).empty());
}

TEST(Mixer, AnInputAddedToAnEmptyMixerOfARunningEngineTakesBusZero) {
    // A null device lets the engine run without sound hardware. The empty factory set at the end
    // keeps this choice from leaking into later tests.
    platform::setAudioDeviceFactory([] { return platform::makeNullAudioDevice(); });
    auto engine = AVAudioEngine::make();
    auto mixer = std::make_shared<Mixer>();
    engine->attach(mixer->avAudioNode());
    engine->connect(mixer->avAudioNode(), engine->outputNode(), std::nullopt);
    engine->start();
    // Taken after the start and before the input is added, so a growth of exactly one means that
    // nothing but the input stayed attached.
    size_t attached = engine->attachedNodes().size();
    auto input = source();
    mixer->addInput(input);
    // The placeholder came and went; the input sits on the bus it left free.
    EXPECT_EQ(engine->attachedNodes().size(), attached + 1);
    auto points = destinations(*engine, input->avAudioNode());
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0], std::make_pair(mixer->avAudioNode().get(), size_t(0)));
    engine->stop();
    platform::setAudioDeviceFactory({});
}

TEST(Mixer, ResizeInputBussesArray) {
    auto format = *platform::AVAudioFormat::standard(44100, 2);
    std::vector<std::shared_ptr<platform::AUAudioUnitBus>> eight;
    for (int i = 0; i < 8; ++i) eight.push_back(std::make_shared<platform::AUAudioUnitBus>(format));
    // This array cannot grow beyond its 8 buses. The result is the number of buses usable for the
    // request: asking for 16 gives 8, asking for 4 gives 4, and the array itself keeps all 8.
    platform::AUAudioUnitBusArray fixed(nullptr, platform::AUAudioUnitBusType::input, eight, false);
    EXPECT_EQ(resizeInputBussesArray(fixed, 16), 8);
    EXPECT_EQ(resizeInputBussesArray(fixed, 4), 4);
    EXPECT_EQ(fixed.count(), 8u);

    Mixer mixer;
    EXPECT_EQ(mixer.resizeInputBussesArray(16), 16);
    EXPECT_EQ(mixer.mixerAU->auAudioUnit()->inputBusses().count(), 16u);
    EXPECT_EQ(mixer.resizeInputBussesArray(4), 4);
    EXPECT_EQ(mixer.mixerAU->auAudioUnit()->inputBusses().count(), 16u) << "never shrunk";
}

// The volume given at creation is stored and applied as a later write would be.
TEST(Mixer, AVolumeGivenAtCreationIsClampedAndApplied) {
    for (auto [given, stored] : {std::pair{-0.5f, 0.0f}, {0.5f, 0.5f}, {std::nanf(""), 0.0f}, {2.0f, 2.0f}}) {
        SCOPED_TRACE(given);
        Mixer mixer(given, "m");
        EXPECT_EQ(mixer.volume(), stored);
        EXPECT_EQ(mixer.mixerAU->outputVolume(), stored);
        EXPECT_EQ(mixer.isStarted(), stored != 0);
    }
}

// Controls write volume and pan while other threads read them and the render thread applies
// them (the thread sanitizer checks). 100,000 writes each.
TEST(Mixer, VolumeAndPanCrossThreadsWhileRendering) {
    auto engine = AVAudioEngine::make();
    // The source delivers a constant 0.5, so with a volume from 0 to 1 each rendered sample has to
    // lie between 0 and 0.5, whichever writes the render thread has seen.
    auto mixer = std::make_shared<Mixer>(std::vector<std::shared_ptr<Node>>{source(0.5f)}, "m");
    engine->attach(mixer->avAudioNode());
    engine->connect(mixer->avAudioNode(), engine->outputNode(), std::nullopt);
    mixer->makeAVConnections();
    auto stereo = *platform::AVAudioFormat::standard(44100, 2);
    engine->enableManualRenderingMode(platform::AVAudioEngineManualRenderingMode::offline, stereo, 256);
    engine->start();
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread renderer([&] {
        auto buffer = platform::AVAudioPCMBuffer::make(stereo, 256);
        while (!stop.load()) {
            engine->renderOffline(64, *buffer);
            // The condition is written as a negated range check so that NaN, which fails both
            // comparisons, is counted as wrong too.
            for (uint32_t c = 0; c < 2; ++c)
                if (!(buffer->floatChannelData()[c][0] >= 0 && buffer->floatChannelData()[c][0] <= 0.5f)) ++wrong;
        }
    });
    std::thread reader([&] {
        while (!stop.load())
            if (!(mixer->volume() >= 0 && mixer->volume() <= 1 && std::fabs(mixer->pan()) <= 1)) ++wrong;
    });
    for (int i = 0; i < 100000; ++i) {
        // Volume runs through 0, 0.1 and so on to 1, pan from -1 to 1 in steps of 0.1. The cycle
        // lengths 11 and 21 share no factor, so the pairs repeat only after 231 writes.
        mixer->setVolume(float(i % 11) / 10);
        mixer->setPan(float(i % 21) / 10 - 1);
    }
    // Both loops end only on this flag, so it has to be set before the joins, and the engine is
    // stopped once no thread renders from it.
    stop = true;
    renderer.join();
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    engine->stop();
}
