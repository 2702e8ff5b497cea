/*
 * Checks the taps that copy audio from an engine's node and hand it, buffer by buffer, to hooks on
 * the main queue, together with the level, spectrum and raw sample taps built on them. Most tests
 * render an engine by hand: the tap passes its buffers on from another thread, and nothing reaches
 * a hook until the test drains the main queue. The order of start, render, stop and drain is
 * therefore what many tests are about. Known tones, constant levels and ramps make the expected
 * numbers exact, and a few tests call the spectrum or raw data code without an engine.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine/Settings.h"
#include "files/AmplitudeTap.h"
#include "files/FFTTap.h"
#include "files/RawDataTap.h"
#include "platform/foundation/OSLog.h"
#include "tests/testsupport/files/TapSupport.h"

using namespace tessaly;
using namespace testsupport;

namespace {

// This is 2756.25 Hz, 64 whole periods in 1024 frames, so no energy leaks into distant bins.
constexpr double kBin64 = 64 * 44100.0 / 1024;  // exactly on bin 64 of a 1024-point transform

// What a handler saw. The counter goes up after last is written, so a count that has been reached
// means its value is there.
struct Hooked {
    std::atomic<int> calls{0};
    std::atomic<bool> offMain{false};
    std::vector<float> last;
};

}  // namespace

namespace {
// Records what reaches the hook.
struct ProbeTap : BaseTap {
    using BaseTap::BaseTap;
    // One entry for each buffer, in the order the buffers reached the hook.
    std::vector<uint32_t> lengths;
    std::atomic<int> calls{0};
    bool offMain = false;
    // The counter is raised last, so a test that has waited for a count finds the lengths
    // recorded.
    void doHandleTapBlock(const AVAudioPCMBuffer& buffer, const AVAudioTime&) override {
        if (!DispatchQueue::isMainThread()) offMain = true;
        lengths.push_back(buffer.frameLength());
        ++calls;
    }
};
}  // namespace

TEST(BaseTap, HooksRunOnTheMainQueueWithTheRequestedBufferSize) {
    TapEngine o;
    auto node = o.add(toneSource(tone(1000, 0.5f)));
    auto probe = std::make_shared<ProbeTap>(node, 300);
    probe->start();
    o.begin();
    o.render(3);
    // A render gives 1024 frames, so three give 3072: ten buffers of 300 and 72 frames left over.
    ASSERT_TRUE(drainUntil([&] { return probe->calls.load() >= 10; }));
    EXPECT_FALSE(probe->offMain);
    for (uint32_t length : probe->lengths) EXPECT_EQ(length, 300u);
    probe->stop();
}

TEST(AmplitudeTap, MetersOnTheMainQueueInManualRendering) {
    TapEngine o;
    auto node = o.add(toneSource(tone(kBin64, 0.5f)));
    Hooked hooked;
    auto tap = std::make_shared<AmplitudeTap>(node, 512, StereoMode::center, AnalysisMode::rms, [&](float value) {
        if (!DispatchQueue::isMainThread()) hooked.offMain = true;
        hooked.last = {value};
        ++hooked.calls;
    });
    tap->start();
    EXPECT_TRUE(tap->isStarted());
    o.begin();
    o.render(4);
    // Four renders of 1024 frames make eight buffers of 512.
    ASSERT_TRUE(drainUntil([&] { return hooked.calls.load() >= 8; }));
    EXPECT_FALSE(hooked.offMain.load());
    // The RMS of a sine is its amplitude over the square root of 2, here 0.5 / 1.4142 = 0.3536. A
    // buffer of 512 frames holds 32 whole periods, so the value is the same in each.
    EXPECT_NEAR(hooked.last[0], 0.3536f, 1e-3);
    EXPECT_NEAR(tap->amplitude(), 0.3536f, 1e-3);
    EXPECT_NEAR(tap->leftAmplitude(), 0.3536f, 1e-3);
    EXPECT_NEAR(tap->rightAmplitude(), 0.3536f, 1e-3);
    tap->stop();
    // Stopping clears the levels, so a meter does not stay on the last one.
    EXPECT_EQ(tap->amplitude(), 0.0f);
    EXPECT_EQ(tap->leftAmplitude(), 0.0f);
    EXPECT_EQ(tap->rightAmplitude(), 0.0f);
}

TEST(AmplitudeTap, NothingReachesTheHookAfterStopEvenIfQueuedBefore) {
    TapEngine o;
    auto node = o.add(toneSource(tone(1000, 0.5f)));
    std::atomic<int> calls{0};
    auto tap = std::make_shared<AmplitudeTap>(node, 256, StereoMode::center, AnalysisMode::rms, [&](float) { ++calls; });
    tap->start();
    o.begin();
    o.render(2);
    // Let the tap thread queue its buffers on the main queue without running them.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Stopped while its buffers still wait on the main queue. They must be thrown away when the
    // queue runs.
    tap->stop();
    tap->start();  // a new start must not revive buffers of the old one
    // Runs whatever was queued before the stop. Were a buffer judged merely by whether the tap is
    // started, the restart would let it through.
    DispatchQueue::main().drain();
    EXPECT_EQ(calls.load(), 0);
    tap->stop();
    // With the tap stopped, rendering brings nothing new to the queue either.
    o.render(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    DispatchQueue::main().drain();
    EXPECT_EQ(calls.load(), 0);
    EXPECT_EQ(tap->amplitude(), 0.0f);
}

TEST(AmplitudeTap, PeakIsTheLargestMagnitudeAndChannelsAreMeteredAsTheyCome) {
    struct Case {
        const char* name;
        uint32_t channels;
        // A constant level for each channel. It equals both the peak and the RMS of that channel
        // once the sign is dropped.
        std::vector<float> offsets;
        AnalysisMode mode;
        StereoMode stereo;
        // What the handler gets depends on the stereo mode: one side for left or right, the mean
        // for center. With 0.1 and 0.2 the center gives 0.15.
        float left, right, handled;
    };
    const std::vector<Case> cases = {
        // All samples negative: the meter shows the level, not the least negative sample.
        {"negative peak", 2, {-0.25f, -0.75f}, AnalysisMode::peak, StereoMode::right, 0.25f, 0.75f, 0.75f},
        {"mono rms", 1, {0.4f}, AnalysisMode::rms, StereoMode::center, 0.4f, 0.4f, 0.4f},
        {"mono peak", 1, {-0.6f}, AnalysisMode::peak, StereoMode::left, 0.6f, 0.6f, 0.6f},
        // Only the first two of four channels are metered.
        {"four channels", 4, {0.1f, 0.2f, 0.9f, 0.9f}, AnalysisMode::peak, StereoMode::center, 0.1f, 0.2f, 0.15f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TapEngine o;
        auto source = toneSource(tone(0, 0, c.offsets), c.channels);
        o.engine->attach(source);
        // Connected by hand so that the format has the case's own channel count, one or four as
        // well as two.
        o.engine->connect(source, o.engine->outputNode(), *AVAudioFormat::standard(44100, c.channels));
        auto node = std::make_shared<PlatformNode>(source);
        std::atomic<int> calls{0};
        float handled = -1;
        auto tap = std::make_shared<AmplitudeTap>(node, 512, c.stereo, c.mode, [&](float v) {
            handled = v;
            ++calls;
        });
        tap->start();
        o.begin();
        o.render(1);
        // One render of 1024 frames gives two buffers of 512.
        ASSERT_TRUE(drainUntil([&] { return calls.load() >= 2; }));
        EXPECT_NEAR(tap->leftAmplitude(), c.left, 1e-6);
        EXPECT_NEAR(tap->rightAmplitude(), c.right, 1e-6);
        EXPECT_NEAR(handled, c.handled, 1e-6);
        tap->stop();
    }
}

TEST(BaseTap, StartAndStopOnANodeWithoutAnEngineLogAndDeliverNothing) {
    Settings::enableLogging = true;
    platform::CapturingLogSink sink;
    auto node = std::make_shared<PlatformNode>(toneSource(tone(1000, 0.5f)));
    auto tap = std::make_shared<AmplitudeTap>(node, 512, StereoMode::center, AnalysisMode::rms, nullptr);
    tap->start();
    // The tap counts as started although nothing could be installed, so the stop below has work to
    // do and logs once more.
    EXPECT_TRUE(tap->isStarted());
    EXPECT_EQ(sink.count("The tapped node isn't attached to the engine"), 2u);
    tap->start();  // already started: nothing
    EXPECT_EQ(sink.count("The tapped node isn't attached to the engine"), 2u);
    tap->stop();
    EXPECT_FALSE(tap->isStarted());
    EXPECT_EQ(sink.count("The tapped node isn't attached to the engine"), 3u);
    // Counting the messages shows that a second start and a dispose after a stop return early, as
    // the count stays the same.
    tap->dispose();  // stopped: nothing
    EXPECT_EQ(sink.count("The tapped node isn't attached to the engine"), 3u);
}

TEST(BaseTap, BusAndInputSettersMoveAStartedTapOnly) {
    TapEngine o;
    // Two constant levels, 0.1 and 0.3, so the amplitude tells which node is being tapped.
    auto first = o.add(toneSource(tone(0, 0, {0.1f, 0.1f})));
    auto second = o.add(toneSource(tone(0, 0, {0.3f, 0.3f})));
    std::atomic<int> calls{0};
    auto tap = std::make_shared<AmplitudeTap>(first, 256, StereoMode::center, AnalysisMode::peak, [&](float) { ++calls; });
    o.begin();
    tap->setBus(0);  // stopped: stores only
    tap->setInput(second);
    EXPECT_FALSE(tap->isStarted());
    o.render(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    DispatchQueue::main().drain();
    // Setters on a stopped tap must not start it, even with the engine running.
    EXPECT_EQ(calls.load(), 0);

    tap->start();
    // The tap already uses this node from the setter call made before the start.
    tap->setInput(second);  // the same node: no restart
    EXPECT_TRUE(tap->isStarted());
    o.render(1);
    // One render is 1024 frames, which makes four buffers of 256.
    ASSERT_TRUE(drainUntil([&] { return calls.load() >= 4; }));
    EXPECT_NEAR(tap->amplitude(), 0.3f, 1e-6);

    tap->setInput(first);
    // Set back after the move, so the four calls waited for come from the new node and the
    // amplitude is that of its level.
    calls = 0;
    o.render(1);
    ASSERT_TRUE(drainUntil([&] { return calls.load() >= 4; }));
    EXPECT_NEAR(tap->amplitude(), 0.1f, 1e-6);
    tap->setBus(0);  // restarts on the same bus
    calls = 0;
    o.render(1);
    ASSERT_TRUE(drainUntil([&] { return calls.load() >= 4; }));
    tap->dispose();
    EXPECT_FALSE(tap->isStarted());
}

TEST(BaseTap, MovingAStartedTapToAnotherBusTakesItsTapOffTheOldOne) {
    TapEngine o;
    auto node = o.add(toneSource(tone(1000, 0.5f)));
    auto probe = std::make_shared<ProbeTap>(node, 256);
    o.begin();
    probe->start();
    // The move takes the tap off bus 0 first. The tap stays started although it gets no buffers
    // from bus 1.
    probe->setBus(1);  // the source has one output bus: nothing installs there
    EXPECT_TRUE(probe->isStarted());
    probe->stop();
    // Bus 0 is free again.
    EXPECT_NO_THROW(node->avAudioNode()->installTap(0, 256, std::nullopt, [](auto, auto) {}));
    // Takes the test's own tap off again, since a bus holds one tap at a time and the probe needs
    // it next.
    node->avAudioNode()->removeTap(0);

    // Back to bus 0 while started: buffers come from there, and only one tap is left behind.
    probe->start();
    // No start is needed: setting the bus of a started tap installs it there.
    probe->setBus(0);
    o.render(2);
    ASSERT_TRUE(drainUntil([&] { return probe->calls.load() >= 8; }));
    probe->stop();
    EXPECT_NO_THROW(node->avAudioNode()->installTap(0, 256, std::nullopt, [](auto, auto) {}));
    // That the bus accepted a tap shows the probe left none behind after its moves.
    node->avAudioNode()->removeTap(0);
}

namespace {
// The sample time of every buffer that reaches the hook.
struct TimeProbeTap : BaseTap {
    using BaseTap::BaseTap;
    // The sample times show which buffers arrived and which were left out, something a count alone
    // would not tell.
    std::vector<int64_t> times;
    void doHandleTapBlock(const AVAudioPCMBuffer&, const AVAudioTime& time) override { times.push_back(time.sampleTime()); }
};

// A started time probe on a ramp, its engine rendering and the main queue drained.
struct RampProbe {
    // Must be declared before probe, whose node is made by o.add in the constructor.
    TapEngine o;
    std::shared_ptr<TimeProbeTap> probe;
    RampProbe() : probe(std::make_shared<TimeProbeTap>(o.add(rampSource(2)), 1024)) {
        probe->start();
        o.begin();
        // Empties the main queue, so the tasks counted by a later drain belong to the tap.
        DispatchQueue::main().drain();
    }
};
}  // namespace

TEST(BaseTap, AMainQueueThatRunsLateHoldsOneTaskAndTheNewestBuffers) {
    RampProbe rig;
    auto& o = rig.o;
    auto& probe = rig.probe;
    // Eight more buffers than the ring holds, so exactly eight have to be dropped.
    constexpr int kBuffers = int(BaseTap::kPendingBuffers) + 8;
    o.render(kBuffers);
    // The last buffer handed over pushes out the one before the newest of the ring's.
    ASSERT_TRUE(waitFor([&] { return probe->droppedBuffers() >= kBuffers - BaseTap::kPendingBuffers; }));
    // One task for the whole backlog: buffers that arrive while a drain is waiting join it instead
    // of queueing their own.
    EXPECT_EQ(DispatchQueue::main().drain(), 1u);
    ASSERT_EQ(probe->times.size(), BaseTap::kPendingBuffers);
    // The oldest eight are gone, so the first time is 8 * 1024 = 8192 and the rest follow in steps
    // of 1024 without a gap.
    for (size_t i = 0; i < probe->times.size(); ++i)
        EXPECT_EQ(probe->times[i], int64_t(kBuffers - BaseTap::kPendingBuffers + i) * 1024);
    EXPECT_EQ(probe->droppedBuffers(), uint64_t(kBuffers - BaseTap::kPendingBuffers));
    // A main queue that keeps up loses nothing.
    probe->times.clear();
    o.render(3);
    ASSERT_TRUE(drainUntil([&] { return probe->times.size() >= 3; }));
    EXPECT_EQ(probe->times, (std::vector<int64_t>{kBuffers * 1024, (kBuffers + 1) * 1024, (kBuffers + 2) * 1024}));
    // The count of dropped buffers runs on over the tap's life, so an unchanged number means no
    // new loss.
    EXPECT_EQ(probe->droppedBuffers(), uint64_t(kBuffers - BaseTap::kPendingBuffers));
    probe->stop();
}

TEST(BaseTap, ATapWhoseMainQueueNeverRunsPausesUntilItRuns) {
    RampProbe rig;
    auto& o = rig.o;
    auto& probe = rig.probe;
    // The first buffer queues the drain; the ones that arrive while it waits count as unread.
    constexpr int kBuffers = 1 + int(BaseTap::kUnreadBuffers);
    // All but the buffers the ring can hold are dropped before the tap pauses.
    constexpr uint64_t kDropped = kBuffers - BaseTap::kPendingBuffers;
    o.render(kBuffers);
    // Buffers are handed over on another thread, so both the pause and the full count have to be
    // waited for.
    ASSERT_TRUE(waitFor([&] { return probe->isPaused() && probe->droppedBuffers() == kDropped; }));
    // Paused, the tap takes nothing: these buffers neither reach the ring nor push out its own.
    o.render(20);
    // The drain empties the ring and also ends the pause.
    EXPECT_EQ(DispatchQueue::main().drain(), 1u);
    EXPECT_FALSE(probe->isPaused());
    ASSERT_EQ(probe->times.size(), BaseTap::kPendingBuffers);
    // The newest buffer is the last one from before the pause. None of the twenty rendered later
    // took its place.
    EXPECT_EQ(probe->times.back(), int64_t(kBuffers - 1) * 1024);
    EXPECT_EQ(probe->droppedBuffers(), kDropped);
    // Running again, buffers come with their own times.
    probe->times.clear();
    o.render(3);
    ASSERT_TRUE(drainUntil([&] { return probe->times.size() >= 3; }));
    // The times jump by the twenty buffers rendered during the pause: what was missed stays
    // missed, and the new buffers are not numbered as if nothing had happened.
    EXPECT_EQ(probe->times, (std::vector<int64_t>{(kBuffers + 20) * 1024, (kBuffers + 21) * 1024, (kBuffers + 22) * 1024}));
    EXPECT_EQ(probe->droppedBuffers(), kDropped);
    probe->stop();
}

TEST(AmplitudeTap, MetersARealTimeEngineOnTheNullDevice) {
    // The factory holds for the whole process. The null device lets the engine run in real time on
    // a machine without sound hardware.
    platform::setAudioDeviceFactory([] { return platform::makeNullAudioDevice(); });
    auto engine = AVAudioEngine::make();
    auto source = toneSource(tone(1000, 0.5f));
    engine->attach(source);
    engine->connect(source, engine->mainMixerNode(), *AVAudioFormat::standard(44100, 2));
    auto node = std::make_shared<PlatformNode>(source);
    std::atomic<int> calls{0};
    auto tap = std::make_shared<AmplitudeTap>(node, 1024, StereoMode::left, AnalysisMode::rms, [&](float) { ++calls; });
    tap->start();
    engine->start();
    // Kept in a variable and asserted after the clean-up. A fatal check here would leave with the
    // engine running and the device factory still replaced.
    bool metered = drainUntil([&] { return calls.load() >= 3; });
    engine->stop();
    tap->stop();
    platform::setAudioDeviceFactory({});
    ASSERT_TRUE(metered);
    // Clears tasks left on the main queue, so the next test starts with an empty one.
    DispatchQueue::main().drain();
}

namespace {

// Makes a sine with the channel's index added to each sample, so channel 1 lies around 1.0 and
// cannot be mistaken for channel 0. The whole capacity is filled, beyond the frame length as well,
// so a read from the wrong place gives wrong numbers instead of zeros. A capacity of 0 means as
// many as the frames.
std::shared_ptr<AVAudioPCMBuffer> tapToneBuffer(uint32_t frames, double frequency, float amplitude, uint32_t channels = 1,
                                             uint32_t capacity = 0) {
    auto buffer = AVAudioPCMBuffer::make(*AVAudioFormat::standard(44100, channels), capacity ? capacity : frames);
    buffer->setFrameLength(frames);
    for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t i = 0; i < buffer->frameCapacity(); ++i)
            buffer->floatChannelData()[c][i] = float(amplitude * std::sin(2 * testsupport::kPi * frequency * i / 44100)) + float(c);
    return buffer;
}

}  // namespace

TEST(FFTTap, APureToneFillsItsBinWithTheHannShape) {
    auto buffer = tapToneBuffer(1024, kBin64, 0.5f);
    auto normalised = *FFTTap::computeSpectrum(*buffer, true, 0, std::nullopt);
    // A transform of 1024 real samples gives 512 bins.
    ASSERT_EQ(normalised.size(), 512u);
    // The largest bin is scaled to 1. A Hann window gives each neighbour half the amplitude, which
    // is a quarter of the power.
    EXPECT_FLOAT_EQ(normalised[64], 1.0f);
    EXPECT_NEAR(normalised[63], 0.25f, 1e-3);
    EXPECT_NEAR(normalised[65], 0.25f, 1e-3);
    EXPECT_NEAR(normalised[100], 0.0f, 1e-6);
    // Raw power: (2 * 0.8165 * A)^2 with the element scaled by 1/H.
    auto raw = *FFTTap::computeSpectrum(*buffer, false, 0, std::nullopt);
    // With A = 0.5 the square is 4 * 2/3 * 0.25, about 0.667, since 0.8165 squared is 2/3.
    EXPECT_NEAR(raw[64], 4 * (2.0 / 3) * 0.25, 1e-3);
    EXPECT_NEAR(raw[63], raw[64] / 4, 1e-3);
}

TEST(FFTTap, SpectrumSizesAndEdgeBuffers) {
    struct Case {
        const char* name;
        uint32_t frames;
        uint32_t padding;
        std::optional<FFTValidBinCount> bins;
        size_t entries;
    };
    const std::vector<Case> cases = {
        {"buffer size", 1024, 0, std::nullopt, 512},
        {"bin count 256", 1024, 0, FFTValidBinCount::twoHundredFiftySix, 256},
        {"bin count above the frames", 1024, 0, FFTValidBinCount::eightThousandOneHundredAndNintyTwo, 512},
        // The bin count asks for 2 x 256 points from 256 frames: the rest is zeros.
        {"bin count needing more frames", 256, 0, FFTValidBinCount::twoHundredFiftySix, 256},
        {"zero padding", 1024, 1, std::nullopt, 1024},
        {"rounded up", 1500, 0, std::nullopt, 1024},
        {"rounded down", 1400, 0, std::nullopt, 512},
    };
    // The number of points is the nearest power of two on a log scale: log2 of 1500 is 10.55 and
    // goes up to 2048 points, log2 of 1400 is 10.45 and goes down to 1024. The spectrum has half
    // as many entries. One step of padding doubles 1024 points to 2048, and a bin count larger
    // than the frames allow falls back to the size without one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto buffer = tapToneBuffer(c.frames, 3000, 0.5f);
        std::optional<FFTTap::FFTSetupForBinCount> setup;
        if (c.bins) {
            auto raw = rawValue(*c.bins);
            // The setup takes the exponent and the count: for 256 bins these are 8 and 256.
            setup = FFTTap::FFTSetupForBinCount{uint64_t(std::log2(raw)), int64_t(raw)};
        }
        auto spectrum = FFTTap::computeSpectrum(*buffer, true, c.padding, setup);
        ASSERT_TRUE(spectrum);
        EXPECT_EQ(spectrum->size(), c.entries);
        EXPECT_FLOAT_EQ(*std::max_element(spectrum->begin(), spectrum->end()), 1.0f);
    }
    // Silence is not divided by zero; nothing is made of an empty buffer.
    auto silent = tapToneBuffer(1024, 0, 0);
    auto spectrum = *FFTTap::computeSpectrum(*silent, true, 0, std::nullopt);
    for (float v : spectrum) ASSERT_EQ(v, 0.0f);
    // Room for 16 frames but a length of 0: the length decides, so there is no spectrum.
    auto empty = tapToneBuffer(0, 0, 0, 1, 16);
    EXPECT_FALSE(FFTTap::computeSpectrum(*empty, true, 0, std::nullopt));
}

TEST(FFTTap, BinCountsFromRawValues) {
    EXPECT_EQ(fftValidBinCountFromRawValue(2), FFTValidBinCount::two);
    EXPECT_EQ(fftValidBinCountFromRawValue(4096), FFTValidBinCount::fourThousandAndNintySix);
    EXPECT_EQ(fftValidBinCountFromRawValue(8192), FFTValidBinCount::eightThousandOneHundredAndNintyTwo);
    // Refused are a number that is no power of two, those below 2, one above 8192, and a fraction
    // that must not be rounded to 256.
    for (double bad : {3.0, 0.0, 1.0, 16384.0, 256.5}) EXPECT_FALSE(fftValidBinCountFromRawValue(bad)) << bad;
}

TEST(FFTTap, DeliversSpectraFromAnEngineAndClearsThemOnStop) {
    TapEngine o;
    auto node = o.add(toneSource(tone(kBin64, 0.5f)));
    std::atomic<int> calls{0};
    std::vector<float> handled;
    auto tap = std::make_shared<FFTTap>(node, 1024, std::nullopt, [&](const std::vector<float>& s) {
        handled = s;
        ++calls;
    });
    // Before the first spectrum the data has the length of the buffer. Later it has half of that,
    // one entry for each bin.
    EXPECT_EQ(tap->fftData().size(), 1024u);
    tap->start();
    o.begin();
    o.render(2);
    ASSERT_TRUE(drainUntil([&] { return calls.load() >= 2; }));
    ASSERT_EQ(handled.size(), 512u);
    EXPECT_FLOAT_EQ(handled[64], 1.0f);
    EXPECT_EQ(tap->fftData(), handled);
    tap->stop();
    // The zeros keep the length of a spectrum, so a display need not change its size when the tap
    // stops.
    auto cleared = tap->fftData();
    ASSERT_EQ(cleared.size(), 512u);
    for (float v : cleared) ASSERT_EQ(v, 0.0f);
}

namespace {
// Opens the hook to the test, so buffers with a chosen length and capacity can be fed without an
// engine.
struct ExposedRawTap : RawDataTap {
    using RawDataTap::RawDataTap;
    void feed(const AVAudioPCMBuffer& buffer) { doHandleTapBlock(buffer, {}); }
};
}  // namespace

TEST(RawDataTap, CopiesTheDeliveredFramesOfTheFirstChannel) {
    // Neither a node nor a handler is needed, because the tap is not started here.
    auto tap = std::make_shared<ExposedRawTap>(nullptr, 1024, nullptr);
    // A large buffer delivering 1024 frames: the copy starts at frame 0, not at the end of the capacity.
    auto big = tapToneBuffer(1024, 1000, 0.5f, 2, 4096);
    tap->feed(*big);
    auto data = tap->data();
    ASSERT_EQ(data.size(), 1024u);
    for (uint32_t i = 0; i < 1024; ++i) ASSERT_EQ(data[i], big->floatChannelData()[0][i]);
    // Fewer frames than the buffer size: the rest reads as zeros, never stale samples.
    auto short_ = tapToneBuffer(100, 1000, 0.5f, 1, 4096);
    // The data still holds the 1024 samples from before, so an incomplete overwrite would show
    // them after frame 100.
    tap->feed(*short_);
    data = tap->data();
    ASSERT_EQ(data.size(), 1024u);
    EXPECT_EQ(data[99], short_->floatChannelData()[0][99]);
    for (uint32_t i = 100; i < 1024; ++i) ASSERT_EQ(data[i], 0.0f);
}

TEST(RawDataTap, HandsEngineSamplesToItsHandlerAndClearsOnStop) {
    TapEngine o;
    auto node = o.add(rampSource(2));
    std::atomic<int> calls{0};
    std::vector<std::vector<float>> seen;
    auto tap = std::make_shared<RawDataTap>(node, 256, [&](const std::vector<float>& d) {
        seen.push_back(d);
        ++calls;
    });
    tap->start();
    o.begin();
    // One render of 512 frames makes exactly two buffers of 256.
    o.render(1, 512);
    ASSERT_TRUE(drainUntil([&] { return calls.load() >= 2; }));
    ASSERT_EQ(seen.size(), 2u);
    // The ramp's samples equal their frame index, so sample 10 of the second buffer has to be 266.
    // A gap, an overlap or a swapped order would show.
    for (size_t b = 0; b < 2; ++b)
        for (size_t i = 0; i < 256; ++i) ASSERT_EQ(seen[b][i], float(b * 256 + i));  // channel 0 only
    tap->stop();
    auto data = tap->data();
    // After the stop the data is zeros at its full length, not an empty list.
    ASSERT_EQ(data.size(), 256u);
    for (float v : data) ASSERT_EQ(v, 0.0f);
}
