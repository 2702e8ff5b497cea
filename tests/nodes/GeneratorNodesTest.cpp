// The generator nodes, the pitch tap and the callback instrument: parameter tables, which
// nodes start stopped, triggering, and delivery off the render thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/AudioEngine.h"
#include "engine/Settings.h"
#include "kernels/signal/CallbackInstrumentDSP.h"
#include "kernels/signal/PhaseLockedVocoderDSP.h"
#include "platform/files/ExtAudioFile.h"
#include "platform/files/PCMCodec.h"
#include "platform/foundation/OSLog.h"
#include "tests/testsupport/Scratch.h"
#include "nodes/CallbackInstrument.h"
#include "nodes/GeneratorNodes.h"
#include "nodes/PitchTap.h"
#include "nodes/Sampler.h"
#include "tests/testsupport/nodes/NodeTestSupport.h"
#include "tests/testsupport/nodes/ParameterTableCheck.h"
#include "tests/testsupport/Signals.h"

using namespace tessaly;
using namespace testsupport;

TEST(GeneratorNodes, ParameterTablesAreTheSpecifiedOnes) {
    constexpr auto G = platform::kAudioUnitParameterUnit_Generic;
    constexpr auto H = platform::kAudioUnitParameterUnit_Hertz;
    const char* boundary = "Boundary condition at left end of bar. 1 = clamped, 2 = pivoting, 3 = free";
    const char* rightBoundary = "Boundary condition at right end of bar. 1 = clamped, 2 = pivoting, 3 = free";
    // The three numbers in a row are the default, the lower and the upper bound, as in
    // detuningMultiplier's 1, 0.9f, 1.11f. A changed default, range, text or unit in a node's
    // definition has to be changed here as well.
    const ExpectedParameter rows[] = {
        {WhiteNoise::amplitudeDef(), "amplitude", "Amplitude", "WhiteNoiseParameterAmplitude", 1, 0, 1, G},
        {PinkNoise::amplitudeDef(), "amplitude", "Amplitude", "PinkNoiseParameterAmplitude", 1, 0, 1, G},
        {BrownianNoise::amplitudeDef(), "amplitude", "Amplitude", "BrownianNoiseParameterAmplitude", 1, 0, 1, G},
        {Drip::intensityDef(), "intensity", "The intensity of the dripping sounds.", "DripParameterIntensity", 10, 0,
         100, G},
        {Drip::dampingFactorDef(), "dampingFactor", "The damping factor. Maximum value is 2.0.",
         "DripParameterDampingFactor", 0.2f, 0, 2, G},
        {Drip::energyReturnDef(), "energyReturn", "The amount of energy to add back into the system.",
         "DripParameterEnergyReturn", 0, 0, 100, G},
        {Drip::mainResonantFrequencyDef(), "mainResonantFrequency", "Main resonant frequency.",
         "DripParameterMainResonantFrequency", 450, 0, 22000, H},
        {Drip::firstResonantFrequencyDef(), "firstResonantFrequency", "The first resonant frequency.",
         "DripParameterFirstResonantFrequency", 600, 0, 22000, H},
        {Drip::secondResonantFrequencyDef(), "secondResonantFrequency", "The second resonant frequency.",
         "DripParameterSecondResonantFrequency", 750, 0, 22000, H},
        {Drip::amplitudeDef(), "amplitude", "Amplitude.", "DripParameterAmplitude", 0.3f, 0, 1, G},
        {MetalBar::leftBoundaryConditionDef(), "leftBoundaryCondition", boundary,
         "MetalBarParameterLeftBoundaryCondition", 1, 1, 3, H},
        {MetalBar::rightBoundaryConditionDef(), "rightBoundaryCondition", rightBoundary,
         "MetalBarParameterRightBoundaryCondition", 1, 1, 3, H},
        {MetalBar::decayDurationDef(), "decayDuration", "30db decay time (in seconds).",
         "MetalBarParameterDecayDuration", 3, 0, 10, H},
        {MetalBar::scanSpeedDef(), "scanSpeed", "Speed of scanning the output location.", "MetalBarParameterScanSpeed",
         0.25f, 0, 100, H},
        {MetalBar::positionDef(), "position", "Position along bar that strike occurs.", "MetalBarParameterPosition",
         0.2f, 0, 1, G},
        {MetalBar::strikeVelocityDef(), "strikeVelocity", "Normalized strike velocity",
         "MetalBarParameterStrikeVelocity", 500, 0, 1000, G},
        {MetalBar::strikeWidthDef(), "strikeWidth", "Spatial width of strike.", "MetalBarParameterStrikeWidth", 0.05f,
         0, 1, G},
        {PluckedString::frequencyDef(), "frequency",
         "Variable frequency. Values less than the initial frequency are doubled until greater than that.",
         "PluckedStringParameterFrequency", 110, 0, 22000, H},
        {PluckedString::amplitudeDef(), "amplitude", "Amplitude", "PluckedStringParameterAmplitude", 0.5f, 0, 1, G},
        {VocalTract::frequencyDef(), "frequency", "Glottal frequency.", "VocalTractParameterFrequency", 160, 0, 22050,
         H},
        {VocalTract::tonguePositionDef(), "tonguePosition", "Tongue position (0-1)",
         "VocalTractParameterTonguePosition", 0.5f, 0, 1, G},
        {VocalTract::tongueDiameterDef(), "tongueDiameter", "Tongue diameter (0-1)",
         "VocalTractParameterTongueDiameter", 1, 0, 1, G},
        {VocalTract::tensenessDef(), "tenseness", "Vocal tenseness. 0 = all breath. 1=fully saturated.",
         "VocalTractParameterTenseness", 0.6f, 0, 1, G},
        {VocalTract::nasalityDef(), "nasality", "Sets the velum size. Larger values of this creates more nasally sounds.",
         "VocalTractParameterNasality", 0, 0, 1, G},
        {PhaseLockedVocoder::positionDef(), "position",
         "Position in time. When non-changing it will do a spectral freeze of a the current point in time.",
         "PhaseLockedVocoderParameterPosition", 0, 0, 100000, G},
        {PhaseLockedVocoder::amplitudeDef(), "amplitude", "Amplitude.", "PhaseLockedVocoderParameterAmplitude", 1, 0,
         1, G},
        {PhaseLockedVocoder::pitchRatioDef(), "pitchRatio",
         "Pitch ratio. A value of. 1  normal, 2 is double speed, 0.5 is halfspeed, etc.",
         "PhaseLockedVocoderParameterPitchRatio", 1, 0, 1000, H},
        {PhaseDistortionOscillator::frequencyDef(), "frequency", "Frequency (Hz)",
         "PhaseDistortionOscillatorParameterFrequency", 440, 0, 20000, H},
        {PhaseDistortionOscillator::amplitudeDef(), "amplitude", "Amplitude",
         "PhaseDistortionOscillatorParameterAmplitude", 1, 0, 10, G},
        {PhaseDistortionOscillator::phaseDistortionDef(), "phaseDistortion",
         "Amount of distortion, within the range [-1, 1]. 0 is no distortion.",
         "PhaseDistortionOscillatorParameterPhaseDistortion", 0, -1, 1, G},
        {PhaseDistortionOscillator::detuningOffsetDef(), "detuningOffset", "Frequency offset (Hz)",
         "PhaseDistortionOscillatorParameterDetuningOffset", 0, -1000, 1000, H},
        {PhaseDistortionOscillator::detuningMultiplierDef(), "detuningMultiplier", "Frequency detuning multiplier",
         "PhaseDistortionOscillatorParameterDetuningMultiplier", 1, 0.9f, 1.11f, G},
    };
    for (const auto& row : rows) expectDefinition(row);
}

TEST(GeneratorNodes, StoppedNodesAreSilentUntilStartedAndTheDripSoundsAtOnce) {
    WhiteNoise white;
    VocalTract voice;
    PhaseDistortionOscillator pd;
    // The element type is spelled out because pointers to different classes in bare braces give
    // the compiler no single type to deduce.
    for (Node* node : std::initializer_list<Node*>{&white, &voice, &pd}) {
        UnitRender r(*node);
        ASSERT_TRUE(r.render(2048));
        // Compared with exact zero: a stopped node has to write silence, not a faint signal.
        EXPECT_EQ(testsupport::peak(r.out[0]), 0.0);
        node->start();
        ASSERT_TRUE(r.render(8192));
        // The output grows with each render call, so the first 2048 frames, rendered while
        // stopped, are skipped and only the 8192 after start() are measured.
        EXPECT_GT(testsupport::peak(r.out[0].data() + 2048, 8192), 1e-3);
    }
    Drip drip;
    UnitRender r(drip);
    // No start() comes first, since this node sounds from construction. Half a second at 44.1 kHz
    // leaves time for drips to fall.
    ASSERT_TRUE(r.render(22050));
    EXPECT_GT(testsupport::peak(r.out[0]), 1e-3);
}

TEST(GeneratorNodes, TriggeringPlucksWithItsParametersAndTheBarIgnoresItsStiffness) {
    PluckedString string;
    UnitRender r(string);
    ASSERT_TRUE(r.render(1024));
    // Nothing has stopped this node, yet it is silent: the string has no sound until it is
    // plucked.
    EXPECT_EQ(testsupport::peak(r.out[0]), 0.0);
    // The arguments are written to the node's own parameters before the pluck, so they can be read
    // back and stay in force afterwards.
    string.trigger(220, 1);
    EXPECT_EQ(float(string.frequency), 220.0f);
    EXPECT_EQ(float(string.amplitude), 1.0f);
    ASSERT_TRUE(r.render(8192));
    EXPECT_GT(testsupport::peak(r.out[0]), 0.1);

    // The two bars differ in their last argument alone, 10 against 1. The seven before it are
    // equal, so a difference in the output could come from nowhere else.
    MetalBar soft(1, 1, 3, 0.25f, 0.2f, 500, 0.05f, 10), hard(1, 1, 3, 0.25f, 0.2f, 500, 0.05f, 1);
    UnitRender a(soft), b(hard);
    ASSERT_TRUE(a.render(4096));
    ASSERT_TRUE(b.render(4096));
    // Whole vectors are compared, so one differing sample in 4096 fails.
    EXPECT_EQ(a.out[0], b.out[0]);
}

namespace {

// A bar whose unit is made as a plain generator, which takes no MIDI.
class UnplayableBar final : public KernelNode<>, public Triggerable {
public:
    // The generator form is what this class is for: trigger() comes from Triggerable and compiles
    // as for a playable node, but the unit behind it has no way to take the note.
    UnplayableBar() : KernelNode(KernelUnitForm::generator, "mbar") {}
};

}  // namespace

TEST(GeneratorNodes, TriggerSendsANoteOnAndLeavesAStoppedNodeStopped) {
    // The third argument is the decay time. At 0.5 instead of the default 3 the bar dies away well
    // inside the two seconds rendered below.
    MetalBar bar(1, 1, 0.5f);
    bar.stop();
    // The note is sent while the node is stopped. Triggering must not start it as a side effect,
    // so isStarted() is still false afterwards.
    bar.trigger();
    EXPECT_FALSE(bar.isStarted());
    bar.start();
    // The strike at init has rung out; the note-on strikes again.
    UnitRender r(bar);
    ASSERT_TRUE(r.render(44100 * 2));
    // The opening 4096 frames hold the strike made at init and serve as the yardstick for the two
    // comparisons that follow.
    const double struck = testsupport::peak(r.out[0].data(), 4096);
    EXPECT_GT(struck, 1e-3);
    // By the end of the two seconds the level must be under 1% of the first strike. Without this,
    // leftover ringing could be taken for the second strike.
    EXPECT_LT(testsupport::peak(r.out[0].data() + r.out[0].size() - 4096, 4096), 0.01 * struck);
    bar.trigger();
    ASSERT_TRUE(r.render(4096));
    // The last 4096 frames are exactly those rendered after the trigger, because render appends.
    // Half of the first strike's peak is far above the 1% left before it.
    EXPECT_GT(testsupport::peak(r.out[0].data() + r.out[0].size() - 4096, 4096), 0.5 * struck);
}

TEST(GeneratorNodeDeathTest, TriggeringANodeWhoseUnitTakesNoMIDIEndsTheProgram) {
    UnplayableBar bar;
    // The statement runs in a child process, so the abort does not end the test program. The text
    // is matched as a regular expression against what the child wrote to stderr. GoogleTest runs
    // suites named *DeathTest ahead of the others, which matters here because other tests in the
    // program start threads.
    EXPECT_DEATH(bar.trigger(), "Attempt to trigger audio unit which doesn't respond to MIDI.");
}

TEST(CallbackInstrument, DeliversThreeByteMessagesOffTheRenderThreadAndDropsWhenFull) {
    // Guards seen and where, which the delivery thread writes and the test thread reads.
    std::mutex mutex;
    std::vector<std::array<uint8_t, 3>> seen;
    std::thread::id where;
    // Declared after the mutex and the vector its callback captures by reference, so it is
    // destroyed before them.
    CallbackInstrument instrument([&](uint8_t s, uint8_t d1, uint8_t d2) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back({s, d1, d2});
        where = std::this_thread::get_id();
    });
    auto& unit = au(instrument);
    UnitRender r(instrument);
    // A note-on with channel bits 3, then note 60 and velocity 100. The nonzero channel shows that
    // the status byte reaches the callback unmasked.
    const uint8_t noteOn[3] = {0x93, 60, 100};
    // A program change is two bytes long. It is scheduled after the note and must not reach the
    // callback, which takes three bytes.
    const uint8_t program[2] = {0xC0, 5};
    unit.scheduleMIDIEventBlock()(platform::AUEventSampleTimeImmediate, 0, 3, noteOn);
    unit.scheduleMIDIEventBlock()(platform::AUEventSampleTimeImmediate, 0, 2, program);
    // The scheduled events are handed to the kernel during this render call, which runs on the
    // test thread. The instrument itself adds no sound.
    ASSERT_TRUE(r.render(512));
    EXPECT_EQ(testsupport::peak(r.out[0]), 0.0);
    // Takes the lock for each look, since the delivery thread may be appending at that moment.
    auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    };
    // Delivery happens some time after the render, so the test polls. The ten seconds only bound a
    // failing run; a passing one leaves the loop as soon as the message arrives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The loop ends at the first message. This pause gives a wrongly forwarded program change time
    // to show up before the size is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], (std::array<uint8_t, 3>{0x93, 60, 100}));
        // The test thread did the rendering, so a different id shows that the callback was not run
        // from inside the render call.
        EXPECT_NE(where, std::this_thread::get_id());
        EXPECT_EQ(where, static_cast<CallbackInstrumentDSP*>(unit.dsp())->drainThread());
    }
    // More than the ring holds, straight into the kernel as one render call would.
    auto* kernel = static_cast<CallbackInstrumentDSP*>(unit.dsp());
    // The ring holds 1023 messages, so 1100 sent without a drain leave 1100 - 1023 = 77 that find
    // no room.
    std::vector<platform::AUMIDIEvent> events(1100);
    // With delivery held, nothing is taken out during the fill. Otherwise the number dropped would
    // depend on how often the timer ran in between.
    kernel->holdDelivery(true);
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The message from the first half is removed, so the count below covers this burst alone.
        seen.clear();
        for (size_t i = 0; i < events.size(); ++i) {
            events[i].length = 3;
            events[i].data[0] = 0x90;
            // MIDI data bytes have seven bits, so the note wraps: event 127 carries 127, event 128
            // carries 0 and the last, 1099, carries 75.
            events[i].data[1] = uint8_t(i % 128);
            // Velocity 1 keeps the message a real note-on; by MIDI convention a velocity of 0
            // means note-off.
            events[i].data[2] = 1;
            kernel->handleMIDIEvent(events[i]);
        }
    }
    kernel->holdDelivery(false);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count() < 1023 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Once 1023 have arrived, a further pause lets any surplus delivery appear, so the equality
    // below also catches too many.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(count(), 1023u);
    // Kept and dropped add up to the 1100 sent, so no message is lost without being counted.
    EXPECT_EQ(kernel->droppedEvents(), 77u);
}

TEST(CallbackInstrument, WithoutACallbackMessagesAreTakenAndNothingIsDelivered) {
    CallbackInstrument instrument;
    UnitRender r(instrument);
    const uint8_t noteOn[3] = {0x90, 60, 100};
    au(instrument).scheduleMIDIEventBlock()(platform::AUEventSampleTimeImmediate, 0, 3, noteOn);
    ASSERT_TRUE(r.render(512));
    // Gives the delivery timer time to run with no callback set. Passing means that it copes with
    // the missing callback.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // A message nobody listens to is not a dropped one: the counter is for a full ring.
    EXPECT_EQ(static_cast<CallbackInstrumentDSP*>(au(instrument).dsp())->droppedEvents(), 0u);
}

namespace {

// Linux lists one directory per live thread under /proc/self/task, so the number of entries is the
// thread count. The default-constructed iterator is the end of the range.
size_t processThreads() {
    return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{}));
}

}  // namespace

TEST(CallbackInstrument, ManyKernelsShareOneTimerThreadAndEachIsDrained) {
    constexpr int kKernels = 40;
    // Taken before a kernel is made, so threads already running in the test program cancel out of
    // the comparison.
    const size_t before = processThreads();
    std::mutex mutex;
    std::vector<int> delivered(kKernels, 0);
    // Declared after the mutex and the counters, so the kernels are destroyed while what their
    // callbacks refer to still exists.
    std::vector<std::unique_ptr<CallbackInstrumentDSP>> kernels;
    for (int k = 0; k < kKernels; ++k) {
        kernels.push_back(std::make_unique<CallbackInstrumentDSP>());
        // k is captured by value because the loop variable changes and then goes away, while the
        // callback runs later. The rest is captured by reference and shared under the mutex.
        kernels.back()->setCallback([&, k](uint8_t, uint8_t, uint8_t) {
            std::lock_guard<std::mutex> lock(mutex);
            ++delivered[size_t(k)];
        });
    }
    // A thread per kernel would reach before + 40 and fail. One shared thread adds at most one, or
    // none if an earlier test already started it.
    EXPECT_LT(processThreads(), before + kKernels);
    // The thread count alone would allow a small pool; equal ids show that it is one and the same
    // thread.
    for (const auto& kernel : kernels) EXPECT_EQ(kernel->drainThread(), kernels[0]->drainThread());
    platform::AUMIDIEvent noteOn;
    noteOn.length = 3;
    noteOn.data[0] = 0x90;
    noteOn.data[1] = 60;
    noteOn.data[2] = 100;
    // The same note goes to all the kernels, so deliveries are told apart by the counter each
    // callback owns and not by the message.
    for (const auto& kernel : kernels) kernel->handleMIDIEvent(noteOn);
    auto all = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        // Exactly one is required. A kernel drained twice would count 2 and keep this false until
        // the deadline.
        return std::all_of(delivered.begin(), delivered.end(), [](int n) { return n == 1; });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!all() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(all());
    // Kernels end while the timer runs; the others are still drained.
    kernels.erase(kernels.begin(), kernels.begin() + kKernels / 2);
    // The first 20 kernels are gone and the rest have moved down in the vector, but their
    // callbacks kept their k: kernels[0] now adds to delivered[20].
    for (const auto& kernel : kernels) kernel->handleMIDIEvent(noteOn);
    auto rest = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        // The survivors go from 1 to 2. The slots of the destroyed kernels stay at 1 and are left
        // out of the range.
        return std::all_of(delivered.begin() + kKernels / 2, delivered.end(), [](int n) { return n == 2; });
    };
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!rest() && std::chrono::steady_clock::now() < later) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_TRUE(rest());
}

namespace {

// Buffers handed in directly, as the base does on the main queue.
struct PitchTapProbe : PitchTap {
    using PitchTap::PitchTap;
    using PitchTap::doHandleTapBlock;
};

}  // namespace

TEST(PitchTap, TracksAMonoSineAtTheEngineRate) {
    // The tap needs a node to belong to, but that node is never rendered here; the blocks are fed
    // by hand below.
    auto source = std::make_shared<SignalNode>(testsupport::sine(4096 * 8, 440, 44100, 0.5f));
    std::vector<float> lastPitches, lastAmps;
    auto tap = std::make_shared<PitchTapProbe>(source, 4096, [&](const std::vector<float>& p, const std::vector<float>& a) {
        lastPitches = p;
        lastAmps = a;
    });
    // Before the first block the readings are defined and zero.
    EXPECT_EQ(tap->amplitude(), 0.0f);
    EXPECT_EQ(tap->leftPitch(), 0.0f);
    EXPECT_EQ(tap->rightPitch(), 0.0f);
    // One channel only.
    auto format = platform::AVAudioFormat::standard(44100, 1);
    const auto sine = testsupport::sine(4096 * 8, 440, 44100, 0.5f);
    for (int block = 0; block < 8; ++block) {
        auto buffer = platform::AVAudioPCMBuffer::make(*format, 4096);
        buffer->setFrameLength(4096);
        // Consecutive slices of one long sine keep its phase unbroken across blocks; restarting it
        // in each block would put a click at the joins. Eight blocks make about 0.74 s.
        std::copy_n(sine.data() + block * 4096, 4096, buffer->floatChannelData()[0]);
        // The handler has run by the time the loop ends, so the captured vectors are read without
        // a lock or a wait.
        tap->doHandleTapBlock(*buffer, platform::AVAudioTime());
    }
    // One tracker per channel in the buffer, yet the handler still receives two values, with 0 in
    // the place of the absent right channel.
    EXPECT_EQ(tap->trackerCount(), 1u);
    ASSERT_EQ(lastPitches.size(), 2u);
    // 4.4 Hz is 1% of 440.
    EXPECT_NEAR(lastPitches[0], 440, 4.4);
    EXPECT_EQ(lastPitches[1], 0.0f);
    EXPECT_GT(lastAmps[0], 0.0f);
    // amplitude() is the mean of both channels. With the right one at 0, that is half of the left.
    EXPECT_FLOAT_EQ(tap->amplitude(), lastAmps[0] * 0.5f);
    const float amplitude = tap->amplitude();
    tap->stop();
    // Stopping clears the pitch but keeps the last amplitude, so a reader of amplitude() sees no
    // drop to zero.
    EXPECT_EQ(tap->leftPitch(), 0.0f);
    EXPECT_EQ(tap->amplitude(), amplitude);
}

namespace {

platform::URL writeVocoderSound(const testsupport::ScratchDir& dir, const std::string& name, uint32_t channels,
                                const std::vector<float>& signal) {
    using namespace platform;
    const URL url(dir.path(name));
    const auto format = pcm::makeDescription(44100, channels, 32, true);
    ExtAudioFileRef f = nullptr;
    // EXPECT is used throughout because ASSERT returns without a value, which a function returning
    // a URL does not allow.
    EXPECT_EQ(ExtAudioFileCreateWithURL(url, kAudioFileWAVEType, &format, nullptr, kAudioFileFlags_EraseFile, &f),
              noErr);
    // The client format equals the file format, so the samples are stored without conversion.
    EXPECT_EQ(ExtAudioFileSetProperty(f, kExtAudioFileProperty_ClientDataFormat, sizeof format, &format), noErr);
    std::vector<float> interleaved(signal.size() * channels);
    // The same signal goes to all channels. Frame i of channel c lies at i * channels + c, so in
    // stereo the right sample of frame 3 is at index 7.
    for (size_t i = 0; i < signal.size(); ++i)
        for (uint32_t c = 0; c < channels; ++c) interleaved[i * channels + c] = signal[i];
    // The buffer list wants its size in bytes: four for each float, over all channels.
    auto list = pcm::singleBufferList(interleaved.data(), uint32_t(interleaved.size() * 4), channels);
    // The write counts frames, not samples, so the channel count does not enter here.
    EXPECT_EQ(ExtAudioFileWrite(f, uint32_t(signal.size()), &list), noErr);
    // The file has to be closed before the caller opens the URL, since closing completes it.
    EXPECT_EQ(ExtAudioFileDispose(f), noErr);
    return url;
}

}  // namespace

TEST(PitchTap, FindsASampledInstrumentNoteWithinOnePercent) {
    // A decaying tone of six partials recorded at middle C, played by the Sampler at A3, A4 and
    // A5 and heard through the tap as it would be in a graph.
    testsupport::ScratchDir dir;
    // Note 60 is nine semitones below A at 440 Hz, which gives about 261.6 Hz.
    const double root = 440 * std::pow(2.0, (60 - 69) / 12.0);
    std::vector<float> tone(44100 * 3, 0.0f);
    for (int k = 1; k <= 6; ++k) {
        // The k-th partial has amplitude 0.3 / k. The six add up to 0.735, so the sum cannot
        // exceed full scale.
        const auto partial = testsupport::sine(tone.size(), root * k, 44100, 0.3f / float(k));
        // The time constant of 88200 samples is two seconds, so after three seconds about 22% of
        // the level is left.
        for (size_t i = 0; i < tone.size(); ++i) tone[i] += partial[i] * float(std::exp(-double(i) / 88200));
    }
    writeVocoderSound(dir, "c4.wav", 1, tone);
    auto sampler = std::make_shared<Sampler>();
    // One region covers all keys with 60 as its centre, so note 57 plays the sample three
    // semitones down and note 81 twenty-one semitones up. The sample path is relative to the SFZ
    // file, so both go into the same directory.
    const auto report = sampler->loadSFZ(platform::URL::fileURLWithPath(
        dir.write("tone.sfz", "<group> lokey=0 hikey=127 pitch_keycenter=60\n<region> sample=c4.wav\n")));
    // Without the sample the loop below would only hear silence, so the test ends here.
    ASSERT_EQ(report.samplesLoaded, 1);
    AudioEngine engine;
    engine.setOutput(sampler);
    engine.startTest(30);
    for (int note : {57, 69, 81}) {
        SCOPED_TRACE(note);
        const double hz = 440 * std::pow(2.0, (note - 69) / 12.0);
        std::vector<float> lastPitches;
        // A fresh tap for each note, so its trackers carry nothing over from the pitch before.
        PitchTapProbe tap(sampler, 4096, [&](const std::vector<float>& p, const std::vector<float>&) { lastPitches = p; });
        sampler->play(uint8_t(note), 100);
        auto heard = engine.render(4096.0 * 8 / 44100);
        ASSERT_TRUE(heard);
        // Only whole blocks of 4096 are taken; a shorter remainder at the end is left out.
        for (uint32_t at = 0; at + 4096 <= heard->frameLength(); at += 4096) {
            auto block = platform::AVAudioPCMBuffer::make(heard->format(), 4096);
            block->setFrameLength(4096);
            for (uint32_t c = 0; c < heard->format().channelCount(); ++c)
                std::copy_n(heard->floatChannelData()[c] + at, 4096, block->floatChannelData()[c]);
            tap.doHandleTapBlock(*block, platform::AVAudioTime());
        }
        sampler->stop(uint8_t(note));
        // Half a second is rendered and discarded to let the released note fade before the next
        // one begins.
        engine.render(0.5);
        ASSERT_EQ(lastPitches.size(), 2u);
        // One percent is about 17 cents, far less than a semitone, so a neighbouring note or a
        // wrong octave fails.
        EXPECT_NEAR(lastPitches[0], hz, 0.01 * hz);
        EXPECT_NEAR(lastPitches[1], hz, 0.01 * hz);
    }
}

TEST(GeneratorNodes, TheVocoderReadsMonoAndStereoFilesAndRefusesMoreChannels) {
    testsupport::ScratchDir dir;
    const auto tone = testsupport::sine(44100, 440, 44100, 0.4f);
    for (uint32_t channels : {1u, 2u}) {
        PhaseLockedVocoder vocoder(writeVocoderSound(dir, "tone" + std::to_string(channels) + ".wav", channels, tone),
                                   0.5f);
        const auto& kernel = static_cast<const PhaseLockedVocoderDSP&>(*au(vocoder).dsp());
        // The length is in frames for both files. A stereo file kept interleaved would show 88200
        // here; two frames of slack are allowed.
        EXPECT_NEAR(double(kernel.sound().size()), 44100.0, 2.0) << channels;
        UnitRender r(vocoder);
        ASSERT_TRUE(r.render(16384));
        // The first 4096 frames hold the onset and would blur the frequency estimate.
        const std::vector<float> steady(r.out[0].begin() + 4096, r.out[0].end());
        // Five cents at 440 Hz is about 1.3 Hz.
        EXPECT_LT(std::fabs(testsupport::cents(testsupport::dominantFrequency(steady, 44100, 100), 440)), 5.0);
    }
    // The sink has to exist before the node, because the message is logged while the node is being
    // built.
    platform::CapturingLogSink log;
    PhaseLockedVocoder refused(writeVocoderSound(dir, "three.wav", 3, tone));
    EXPECT_TRUE(log.contains("Unsupported Format, channel count is greater than stereo"));
    EXPECT_TRUE(static_cast<const PhaseLockedVocoderDSP&>(*au(refused).dsp()).sound().empty());
    // A refused file leaves a usable node: it still renders, and what it renders is silence.
    UnitRender r(refused);
    ASSERT_TRUE(r.render(4096));
    EXPECT_EQ(testsupport::peak(r.out[0]), 0.0);
}

TEST(PitchTap, TheTrackersRunAtTheEngineRateWhateverTheBufferSays) {
    // A 440 Hz tone made at 48 kHz in a buffer that claims 44.1 kHz: read at the engine's
    // 48 kHz it is 440 Hz.
    Settings::ScopedAudioFormat engineRate(*platform::AVAudioFormat::standard(48000, 2));
    // What this node holds does not matter; it only gives the tap something to attach to.
    auto source = std::make_shared<SignalNode>(std::vector<float>(16, 0.0f));
    std::vector<float> lastPitches;
    auto tap = std::make_shared<PitchTapProbe>(source, 4096, [&](const std::vector<float>& p, const std::vector<float>&) {
        lastPitches = p;
    });
    const auto tone = testsupport::sine(4096 * 8, 440, 48000, 0.5f);
    // Were the trackers to believe this rate, they would report 440 * 44100 / 48000 = 404.25 Hz,
    // far outside the 4.4 Hz allowed.
    auto format = platform::AVAudioFormat::standard(44100, 2);
    for (int block = 0; block < 8; ++block) {
        auto buffer = platform::AVAudioPCMBuffer::make(*format, 4096);
        buffer->setFrameLength(4096);
        for (int c = 0; c < 2; ++c) std::copy_n(tone.data() + block * 4096, 4096, buffer->floatChannelData()[c]);
        tap->doHandleTapBlock(*buffer, platform::AVAudioTime());
    }
    EXPECT_EQ(tap->trackerCount(), 2u);
    ASSERT_EQ(lastPitches.size(), 2u);
    EXPECT_NEAR(lastPitches[0], 440, 4.4);
    EXPECT_NEAR(lastPitches[1], 440, 4.4);
}
