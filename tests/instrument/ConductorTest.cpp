// The synthesizer's conductor: creation, the parameter setters and getters, the MIDI receivers,
// the tempo and the extended preset state.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "auv3/RenderThreadMessenger.h"
#include "engine/Settings.h"
#include "files/AmplitudeTap.h"
#include "instrument/Conductor.h"
#include "instrument/OxalInstrument.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"

namespace {

using namespace oxal;
using testsupport::InstrumentAssets;
using platform::PlistDictionary;
using platform::PlistValue;

// Counts the notifications of one name while alive.
class Counted {
public:
    // The callback captures this, so the object has to stay where it was built while it is
    // registered.
    explicit Counted(const std::string& name)
        : observation_(platform::NotificationCenter::defaultCenter(), name,
                       [this](const platform::Notification&) { ++count; }) {}
    // Atomic, so that a notification posted from another thread is counted correctly.
    std::atomic<int> count{0};

private:
    // Declared after count, so it is destroyed first and the callback cannot touch a counter that
    // is already gone.
    platform::NotificationObservation observation_;
};

// The order of the members matters: the conductor is created from the folder that assets provides,
// and in refers to an object reached through the conductor.
struct Fixture {
    InstrumentAssets assets;
    std::shared_ptr<Conductor> conductor = Conductor::create({assets.root()});
    OxalInstrument& in = conductor->oxalInstrument();
    // set() and value() on the returned record work in real units, while the tree parameter behind
    // it takes normalised values. Tests use set() to reach the setter directly and write() to go
    // through the tree.
    const tessaly::AUInstrumentParameter& p(Param param) const { return conductor->parameter(param); }
    // Writes a real value the way hosts and controls do: through the tree, normalised.
    void write(Param param, float value) const { p(param).parameter()->setValue(p(param).normalisedFromValue(value)); }
    corvo::SamplerLayer& layer(int i) const { return *in.samplers->sampleLayers[size_t(i)]; }
};

// Each case breaks one thing the conductor needs and expects creation to throw, with a domain, a
// code and a message that tell the cases apart.
TEST(Conductor, MissingAssetsFailCreationWithTheirMessage) {
    struct Case {
        const char* what;
        testsupport::AssetOptions options;
        // Runs after the assets are made and before the conductor is created. The hiss case does
        // nothing here, as its options already leave the hiss out.
        std::function<void(const InstrumentAssets&)> damage;
        ConductorError error;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"folder", {}, [](const InstrumentAssets& a) { std::filesystem::remove_all(a.sfzFolder()); },
         ConductorError::noSampleFolder, "No sample-set folder at "},
        {"table", {}, [](const InstrumentAssets& a) { std::filesystem::remove(a.path(SFZCollectionFromDB::kPathToTSV)); },
         ConductorError::noSoundTable, "No sound table at "},
        {"hiss", {false, {}}, [](const InstrumentAssets&) {}, ConductorError::noHissSound,
         "Could not load Oxal-80s-Oxal Hiss SFZ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstrumentAssets assets(c.options);
        c.damage(assets);
        try {
            Conductor::create({assets.root()});
            // Reached only when create() did not throw; without it a creation that wrongly
            // succeeds would pass unnoticed.
            ADD_FAILURE() << "created";
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.domain(), kConductorErrorDomain);
            EXPECT_EQ(error.code(), int64_t(c.error));
            // Searched for, not compared whole, since the message may go on with a path that
            // differs on each run.
            EXPECT_NE(error.localizedDescription().find(c.message), std::string::npos) << error.localizedDescription();
        }
    }
}

TEST(Conductor, ANewConductorReportsEveryDefault) {
    Fixture f;
    // The tolerance grows with the default: 22050 allows about 2.2, while defaults of size 1 or
    // less allow 0.0001. Values that went through normalisation would not meet one fixed limit at
    // both ends.
    for (const auto& record : f.conductor->parameters())
        EXPECT_NEAR(record.value(), record.defaultValue(), 1e-4f * std::max(1.0f, std::fabs(record.defaultValue())))
            << record.identifier();
    // Spot values from the table's default column, read from the nodes.
    EXPECT_FLOAT_EQ(f.in.masterAmplifier->gain(), 2);
    EXPECT_NEAR(float(f.layer(0).sampler->decayDuration), 3.505f, 1e-5f);
    EXPECT_NEAR(float(f.in.noiseSampler->releaseDuration), 0.709f, 1e-5f);
    EXPECT_FALSE(f.in.phaser->isStarted());
    EXPECT_FALSE(f.in.delay->isStarted());
    EXPECT_FALSE(f.in.verb->isEnabled());
    EXPECT_EQ(float(f.in.vintageEffect->finalMix), 0);
    EXPECT_EQ(float(f.in.heater->polynomialMix), 0);
    EXPECT_EQ(float(f.in.heater->softClipGain), 0);
    // Pins the size of the tree; adding or removing a parameter means changing this number as
    // well.
    EXPECT_EQ(f.conductor->parameterTree()->allParameters().size(), 61u);
    // The process-wide log switch belongs to the process, not to one instrument.
    EXPECT_TRUE(tessaly::Settings::enableLogging.load());
}

TEST(Conductor, SwitchesTurnOnAboveOneHalf) {
    Fixture f;
    // The limit itself still counts as off: 0.5 leaves the delay stopped and 0.51 starts it.
    f.p(Param::delayEnable).set(0.5f);
    EXPECT_FALSE(f.in.delay->isStarted());
    f.p(Param::delayEnable).set(0.51f);
    EXPECT_TRUE(f.in.delay->isStarted());
    f.p(Param::phaserEnable).set(0.51f);
    // Reads back as 1, not 0.51, so the getter reports the switch's state instead of the number
    // last written.
    EXPECT_EQ(f.p(Param::phaserEnable).value(), 1);
}

TEST(Conductor, LayerMixThroughTheTreeSetsTheAttenuators) {
    Fixture f;
    struct Case {
        float mix, gain1, gain2;
    };
    // Both layers play at full gain in the middle, and each half of the range fades only one of
    // them. A mix of 0.25 leaves layer 1 at 1 and gives layer 2 twice the mix, 0.5; a mix of 1
    // silences layer 1.
    for (const Case c : {Case{0, 1, 0}, {0.25f, 1, 0.5f}, {0.5f, 1, 1}, {1, 0, 1}}) {
        f.write(Param::layerMix, c.mix);
        EXPECT_FLOAT_EQ(f.layer(0).attenuator->gain(), c.gain1) << c.mix;
        EXPECT_FLOAT_EQ(f.layer(1).attenuator->gain(), c.gain2) << c.mix;
        EXPECT_FLOAT_EQ(f.p(Param::layerMix).value(), c.mix);
    }
}

TEST(Conductor, EffectSettersReachTheirNodes) {
    Fixture f;
    // The parameter runs opposite to the node: 0 sets the node's dryWetMix to 1, and 1 sets it to
    // 0. The getter has to turn the value round again, or the control would jump to the other end
    // when read back.
    f.p(Param::delayMix).set(0);
    EXPECT_FLOAT_EQ(f.in.delay->dryWetMix(), 1);
    EXPECT_FLOAT_EQ(f.p(Param::delayMix).value(), 0);
    f.p(Param::delayMix).set(1);
    EXPECT_FLOAT_EQ(f.in.delay->dryWetMix(), 0);

    // The linear term stops at the node's own top; the other terms follow fire.
    f.p(Param::heatFire).set(20);
    EXPECT_FLOAT_EQ(float(f.in.heater->linearTerm), f.in.heater->linearTerm->def().range.upper);
    EXPECT_NEAR(float(f.in.heater->squaredTerm), 20 / 1.33f, 1e-3f);
    EXPECT_FLOAT_EQ(float(f.in.heater->cubicTerm), 20);
    // Fire reads back as the full 20 although the linear term was held at its limit, so it cannot
    // be worked out from that term alone.
    EXPECT_FLOAT_EQ(f.p(Param::heatFire).value(), 20);
    f.p(Param::heatFire).set(6);
    // Below the limit the linear term follows fire again: 6 gives 0.4, a fifteenth of it.
    EXPECT_NEAR(float(f.in.heater->linearTerm), 0.4f, 1e-6f);

    // The wobble depth waits for the switch.
    f.p(Param::oxalDepth).set(0.3f);
    EXPECT_EQ(f.layer(0).voiceVibratoDepth(), 0);
    f.p(Param::oxalEnable).set(1);
    EXPECT_FLOAT_EQ(f.layer(0).voiceVibratoDepth(), 0.3f);
    EXPECT_FLOAT_EQ(f.layer(1).voiceVibratoDepth(), 0.3f);
    f.p(Param::oxalEnable).set(0);
    EXPECT_EQ(f.layer(1).voiceVibratoDepth(), 0);
}

// The harmonic filter has one set of parameters for three samplers, the two layers and the hiss,
// so each setting is checked on all three.
TEST(Conductor, HarmonicFilterReachesEverySamplerAndZeroIsTheNoteFrequency) {
    Fixture f;
    const std::vector<tessaly::Sampler*> samplers = {f.layer(0).sampler.get(), f.layer(1).sampler.get(),
                                                     f.in.noiseSampler.get()};
    f.p(Param::harmonicFilterCutoff).set(4);
    f.p(Param::harmonicFilterRez).set(2);
    f.p(Param::harmonicFilterEnable).set(1);
    for (auto* s : samplers) {
        EXPECT_FLOAT_EQ(float(s->filterCutoff), 4);
        EXPECT_FLOAT_EQ(float(s->filterResonance), 2);
        EXPECT_EQ(float(s->filterEnable), 1);
    }
    // The sampler's cutoff and strength start at 1: 0 plays as harmonic 1, and the parameter
    // keeps the 0 it was given.
    f.p(Param::harmonicFilterCutoff).set(0);
    // Zero is raised to 1 only at the sampler. Keeping the given 0 in the parameter means the
    // control does not move when its value is read back.
    f.p(Param::harmonicFilterAmount).set(0);
    for (auto* s : samplers) {
        EXPECT_FLOAT_EQ(float(s->filterCutoff), 1);
        EXPECT_FLOAT_EQ(float(s->filterStrength), 1);
    }
    EXPECT_EQ(f.p(Param::harmonicFilterCutoff).value(), 0);
    EXPECT_EQ(f.p(Param::harmonicFilterAmount).value(), 0);
}

TEST(Conductor, TheHissReleasesWithTheLongerLayer) {
    Fixture f;
    // The hiss takes the larger of the two release times. Lowering layer 1 from 5 to 1 has to
    // bring the hiss down with it, and raising layer 2 to 2 then makes layer 2 the one that
    // counts.
    f.write(Param::layer1Release, 5);
    EXPECT_NEAR(float(f.in.noiseSampler->releaseDuration), 5, 1e-4f);
    f.write(Param::layer1Release, 1);
    EXPECT_NEAR(float(f.in.noiseSampler->releaseDuration), 1, 1e-4f);
    f.write(Param::layer2Release, 2);
    EXPECT_NEAR(float(f.in.noiseSampler->releaseDuration), 2, 1e-4f);
}

TEST(Conductor, FilterLinkCopiesLayerOneOntoLayerTwoOnly) {
    Fixture f;
    // Delivers updates that may still be waiting from creation, so the counts below hold only
    // those of their own writes.
    tessaly::RenderThreadMessenger::shared().flush();
    {
        // Lives in its own block so that it stops counting before the next write.
        Counted updates(tessaly::kParameterUpdatedNotification);
        f.write(Param::layer1FilterCutoff, 1000);
        EXPECT_EQ(updates.count.load(), 1);  // link off: layer 1 only
    }
    EXPECT_NEAR(f.p(Param::layer2FilterCutoff).value(), 22050, 1);
    f.write(Param::layerFilterLink, 1);
    EXPECT_NEAR(f.p(Param::layer2FilterCutoff).value(), 22050, 1);  // turning it on copies nothing
    {
        Counted updates(tessaly::kParameterUpdatedNotification);
        f.write(Param::layer1FilterCutoff, 1000);
        // One update for layer 1 and one for the copy on layer 2. Without the second, a control
        // showing layer 2 would keep its old position.
        EXPECT_EQ(updates.count.load(), 2);
    }
    EXPECT_NEAR(f.p(Param::layer2FilterCutoff).value(), 1000, 0.5f);
    f.write(Param::layer1FilterRez, 1.5f);
    EXPECT_NEAR(f.p(Param::layer2FilterRez).value(), 1.5f, 1e-4f);
    // The link works in one direction: layer 2 can still be moved by itself, and layer 1 stays at
    // 1000.
    f.write(Param::layer2FilterCutoff, 300);
    EXPECT_NEAR(f.p(Param::layer1FilterCutoff).value(), 1000, 0.5f);
    EXPECT_NEAR(f.p(Param::layer2FilterCutoff).value(), 300, 0.5f);
}

TEST(Conductor, PitchBendAddsToEachLayersTransposition) {
    Fixture f;
    // The layers get different offsets, so a bend applied to the wrong layer or replacing the
    // transposition is noticed.
    f.write(Param::layer1Semi, 3);
    f.write(Param::layer2Detune, -0.5f);
    struct Case {
        uint16_t value;
        float bend;
    };
    // The 14-bit value is centred on 8192 and divided by 8192: 4096 gives -4096 / 8192 = -0.5. The
    // top value, 16383, stops one step short of 1, as there are 8192 steps below the centre but
    // only 8191 above it.
    for (const Case c : {Case{0, -1}, {8192, 0}, {16383, 8191.0f / 8192}, {4096, -0.5f}}) {
        f.conductor->receivedMIDIPitchBend(c.value, 0, 0);
        EXPECT_FLOAT_EQ(f.in.pitchBend.load(), c.bend) << c.value;
        EXPECT_NEAR(float(f.layer(0).sampler->pitchBend), 3 + c.bend, 1e-5f) << c.value;
        EXPECT_NEAR(float(f.layer(1).sampler->pitchBend), -0.5f + c.bend, 1e-5f) << c.value;
        // The hiss has no pitch to follow and stays unbent.
        EXPECT_EQ(float(f.in.noiseSampler->pitchBend), 0);
    }
    // A later transposition keeps the bend.
    f.conductor->receivedMIDIPitchBend(12288, 0, 0);
    f.write(Param::layer1Semi, -12);
    // 12288 is 4096 above the centre, a bend of 0.5. The setter must add the stored bend again, or
    // changing the transposition while the wheel is held would drop it.
    EXPECT_NEAR(float(f.layer(0).sampler->pitchBend), -12 + 0.5f, 1e-5f);
}

TEST(Conductor, TempoReachesTheDelayOnlyWhenItChanges) {
    Fixture f;
    f.conductor->setTempo(90);
    EXPECT_EQ(f.conductor->bpm(), 90);
    EXPECT_EQ(f.conductor->tempo(), 90);
    EXPECT_EQ(f.in.delay->bpm(), 90);
    f.in.delay->setBpm(100);  // someone else moved it: the same host tempo does not write again
    f.conductor->setTempo(90);
    EXPECT_EQ(f.in.delay->bpm(), 100);
    // NaN is unequal to every number, itself included, so a test for change alone would let it
    // through to the delay. The last good tempo, 90, has to remain.
    f.conductor->setTempo(std::nan(""));
    EXPECT_EQ(f.conductor->bpm(), 90);
    // The sequencer side does nothing and stays where it is.
    EXPECT_FALSE(f.conductor->isPlaying());
    EXPECT_EQ(f.conductor->length(), 1.0);
    EXPECT_TRUE(f.conductor->loopEnabled());
    EXPECT_EQ(f.conductor->currentPosition(), 0.0);
    // The list has one entry, and that entry is an empty callback, so a caller has to check it
    // before calling.
    ASSERT_EQ(f.conductor->renderCallbacks().size(), 1u);
    EXPECT_FALSE(f.conductor->renderCallbacks()[0]);
}

TEST(Conductor, StopThenStartLeavesOneTapOnEachNode) {
    Fixture f;
    f.conductor->start();
    // Kept to show that stop() ends the old tap and that the second start() makes a new one.
    const auto firstLayer1 = f.conductor->layer1Tap();
    f.conductor->stop();
    f.conductor->start();
    ASSERT_TRUE(f.conductor->mainTap() && f.conductor->layer1Tap() && f.conductor->layer2Tap());
    EXPECT_NE(f.conductor->layer1Tap(), firstLayer1);
    EXPECT_FALSE(firstLayer1->isStarted());
    EXPECT_TRUE(f.conductor->mainTap()->isStarted());
    EXPECT_TRUE(f.conductor->layer1Tap()->isStarted());
    EXPECT_TRUE(f.conductor->layer2Tap()->isStarted());
    // A bus holds one tap: installing another beside the conductor's is refused. The main meter
    // reads the instrument's output (after the limiter), not the master volume before it.
    const auto outputs = f.in.samplers->layerOutputs();
    // Compares the nodes themselves, so moving the meter to a point before the limiter fails here.
    EXPECT_EQ(f.conductor->mainTap()->input(), f.in.output());
    // Each refusal proves that a tap is still in place on that node after the restart.
    for (const auto& node : {f.in.output(), outputs[0], outputs[1]})
        EXPECT_ANY_THROW(node->avAudioNode()->installTap(0, 1024, std::nullopt, [](auto, auto) {}));
    f.conductor->stop();
}

// Where nobody drains the main queue (offline work, a host without a run loop) the buffers the
// meters queued there must not keep a dropped instrument's taps, nodes and tap threads alive.
TEST(Conductor, ADroppedConductorLeavesNoThreadBehindWithTheMainQueueUndrained) {
    // Counts the entries of /proc/self/task, which on Linux holds one folder for each live thread
    // of the process.
    const auto threads = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{});
    };
    // The conductor is dropped at the end without a call to stop(), so its destruction alone has
    // to end the taps and their threads.
    const auto playFor = [](const InstrumentAssets& assets, std::chrono::milliseconds time) {
        auto conductor = Conductor::create({assets.root()});
        conductor->start();
        std::this_thread::sleep_for(time);
    };
    InstrumentAssets assets;
    playFor(assets, std::chrono::milliseconds(10));  // threads made once a process exist from here on
    // Taken after a first run, because threads that are created once and kept would otherwise look
    // like a leak.
    const auto before = threads();
    // Repeated, so that a thread left behind by each conductor would raise the count by several.
    for (int i = 0; i < 3; ++i) playFor(assets, std::chrono::milliseconds(100));
    EXPECT_EQ(threads(), before);
    // Comes after the count on purpose: draining earlier would release the queued buffers and hide
    // what they keep alive. Here it empties the queue for the tests that follow.
    platform::DispatchQueue::main().drain();
}

TEST(Conductor, RetainedSettersAndGettersOutliveTheConductorHarmlessly) {
    tessaly::AUInstrumentParameter::Setter setter;
    tessaly::AUInstrumentParameter::Getter getter;
    {
        Fixture f;
        // Copies of the functions are kept beyond the fixture, as a host may do with the callbacks
        // it was given.
        setter = f.p(Param::masterGain).setter();
        getter = f.p(Param::masterGain).getter();
        EXPECT_FLOAT_EQ(getter(), 2);
    }
    // The conductor is gone by now: the setter has nothing to write to, and the getter answers 0
    // instead of the gain of 2 it gave before. Both need a way to notice this, since a plain
    // pointer to the conductor would dangle.
    setter(3);
    EXPECT_EQ(getter(), 0);
}

TEST(Conductor, ExtendedStateLoadsSoundsByIdAndAlwaysTellsOnce) {
    Fixture f;
    auto state = *f.conductor->extendedState();
    // Both layers begin with sound 17, which is also what the reset at the end returns to.
    EXPECT_EQ(state["layer1SoundID"], PlistValue(int64_t(17)));
    EXPECT_EQ(state["layer2SoundID"], PlistValue(int64_t(17)));
    EXPECT_EQ(state["presetDescription"], PlistValue(kDefaultPresetDescription));

    // Reads the ids of the sounds actually loaded in the layers, not the ids that were asked for.
    auto ids = [&] {
        return std::make_pair(f.layer(0).loadedSFZ->id, f.layer(1).loadedSFZ->id);
    };
    struct Case {
        const char* what;
        PlistDictionary apply;
        std::pair<int64_t, int64_t> sounds;
        std::string description;
    };
    // The cases share one conductor and build on each other: layer 1 gets sound 5 in the first and
    // keeps it until the last. The description does not carry over, so "Warm pad" gives way to the
    // default as soon as a state comes without one. A whole real such as 3.0 is accepted as an id,
    // while 3.5 is not.
    const std::vector<Case> cases = {
        {"layer 1 only", {{"layer1SoundID", PlistValue(int64_t(5))}}, {5, 17}, kDefaultPresetDescription},
        {"empty ids keep the sounds",
         {{"layer1SoundID", PlistValue("")}, {"layer2SoundID", PlistValue("")}, {"presetDescription", PlistValue("Warm pad")}},
         {5, 17}, "Warm pad"},
        {"unknown id", {{"layer2SoundID", PlistValue(int64_t(99999))}}, {5, 17}, kDefaultPresetDescription},
        {"a fraction is no id", {{"layer1SoundID", PlistValue(3.5)}}, {5, 17}, kDefaultPresetDescription},
        {"empty", {}, {5, 17}, kDefaultPresetDescription},
        {"both", {{"layer1SoundID", PlistValue(int64_t(3))}, {"layer2SoundID", PlistValue(3.0)}}, {3, 3},
         kDefaultPresetDescription},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Counted loaded(kSoundsLoadedNotification);
        f.conductor->setExtendedState(c.apply);
        // One notification per state, whether it loaded two sounds, one or none, so a listener can
        // rely on it to refresh.
        EXPECT_EQ(loaded.count.load(), 1);
        EXPECT_EQ(ids(), c.sounds);
        EXPECT_EQ(f.conductor->presetDescription(), c.description);
    }
    Counted loaded(kSoundsLoadedNotification);
    // Starts from sound 3 in both layers, left by the last case, so the reset has something to
    // undo.
    f.conductor->resetExtendedState();
    EXPECT_EQ(loaded.count.load(), 1);
    EXPECT_EQ(ids(), std::make_pair(int64_t(17), int64_t(17)));
}

TEST(Conductor, EachLayerKeepsItsReleaseAcrossSoundLoads) {
    Fixture f;
    // The two releases differ, so a load that swapped them or gave both layers the same one would
    // be seen.
    f.write(Param::layer1Release, 0.5f);
    f.write(Param::layer2Release, 4);
    f.conductor->setExtendedState({{"layer1SoundID", PlistValue(int64_t(3))}, {"layer2SoundID", PlistValue(int64_t(5))}});
    EXPECT_NEAR(f.p(Param::layer1Release).value(), 0.5f, 1e-4f);
    EXPECT_NEAR(f.p(Param::layer2Release).value(), 4, 1e-4f);
    // The hiss still follows the longer release, the 4 of layer 2, after both sounds have changed.
    EXPECT_NEAR(float(f.in.noiseSampler->releaseDuration), 4, 1e-4f);
}

}  // namespace

// Follows load failures through the three places that tell them: the console, a notification and
// the list from soundProblems(). A failed sound does not stop creation or later loads.
TEST(Conductor, ASoundThatDoesNotLoadIsToldWithItsReason) {
    // Adds two rows to the sound table, each with an id, a file and a name. Sound 40 gets a file
    // without regions just below, while sound 41 gets no file at all, so the two fail for
    // different reasons.
    InstrumentAssets assets({true, {"40\tBroken/Broken.sfz\tBroken", "41\tGone/Gone.sfz\tGone"}});
    std::filesystem::create_directories(assets.path("Sounds/Sampler Instruments/Broken"));
    std::ofstream(assets.path("Sounds/Sampler Instruments/Broken/Broken.sfz")) << "// regions lost\n";
    // The hiss's samples went missing: told as the instrument is made.
    std::filesystem::remove(assets.path("Sounds/Sampler Instruments/Oxal Hiss/samples/Oxal Hiss.wav"));
    // Has to exist before the conductor, as the hiss is reported during creation.
    platform::CapturingConsole console;
    auto conductor = Conductor::create({assets.root()});
    ASSERT_EQ(conductor->soundProblems().size(), 1u);
    // rfind with position 0 looks only at the start of the text, so a result of 0 means that the
    // line begins with these words.
    EXPECT_EQ(conductor->soundProblems()[0].rfind("the hiss, sound 300 (Oxal Hiss), did not load: none of its samples loaded", 0), 0u)
        << conductor->soundProblems()[0];
    EXPECT_TRUE(console.contains("the hiss, sound 300 (Oxal Hiss), did not load"));

    // Declared before the observation, whose callback writes into it, so it is still alive when
    // the observation ends.
    std::vector<std::string> told;
    platform::NotificationObservation observation(
        platform::NotificationCenter::defaultCenter(), kSoundProblemNotification, [&](const platform::Notification& n) {
            // The notification centre is shared by the process, so problems of other conductors
            // are left out by their id.
            if (const auto* id = n.value<std::string>("conductorID"); id && *id == conductor->conductorID().uuidString())
                told.push_back(*n.value<std::string>("problem"));
        });
    struct Case {
        int64_t id;
        int layer;
        const char* line;  // the start of the layer's line; none once it loads whole
    } cases[] = {
        {40, 0, "sound 40 (Broken) of layer 1 did not load: its SFZ file has no regions"},
        {41, 1, "sound 41 (Gone) of layer 2 did not load: its SFZ file could not be read: The file “Gone.sfz”"},
        {testsupport::kSawId, 0, nullptr},
    };
    // Runs in order on one conductor: the last case puts a good sound in layer 1, where sound 40
    // had failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Cleared before each load, so that the hiss or an earlier case cannot satisfy the checks.
        told.clear();
        console.clear();
        conductor->oxalInstrument().loadSound(c.id, c.layer);
        if (!c.line) {
            EXPECT_TRUE(told.empty());
            continue;
        }
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].rfind(c.line, 0), 0u) << told[0];
        EXPECT_TRUE(console.contains(c.line));
        const auto problems = conductor->soundProblems();
        // The notification carries the same text as the list, so either one can be shown to the
        // user.
        EXPECT_NE(std::find(problems.begin(), problems.end(), told[0]), problems.end());
    }
    // Layer 1 loads whole now; layer 2 and the hiss are still told.
    const auto problems = conductor->soundProblems();
    // The good load took away the line of layer 1 and nothing else. The layer's problem is listed
    // before that of the hiss, although the hiss failed first.
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].rfind("sound 41 (Gone) of layer 2", 0), 0u);
    EXPECT_EQ(problems[1].rfind("the hiss", 0), 0u);
}
