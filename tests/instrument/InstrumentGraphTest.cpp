// The instrument as construction leaves it, its layer mix and release rules, sound loading and
// the hiss it needs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "instrument/OxalInstrument.h"
#include "platform/foundation/Error.h"
#include "platform/units/RenderDriver.h"
#include "tests/testsupport/AllocationCounter.h"
#include "tests/testsupport/Signals.h"
#include "tests/testsupport/instrument/InstrumentFixture.h"

using namespace oxal;
using namespace testsupport;

namespace {

// A collection whose table the test writes by hand, so it decides the order of the entries and can
// repeat a name. sfzs() returns a reference to that list, so it has to be filled before an
// instrument is built on it.
struct ListCollection final : corvo::SFZCollection {
    std::vector<tessaly::SFZDefinition> list;
    const std::vector<tessaly::SFZDefinition>& sfzs() const override { return list; }
};

// Peak of a sampler's unit rendered alone for a note at full volume.
double soundingPeak(tessaly::Sampler& s) {
    // Construction leaves the hiss sampler at volume 0, so without this line it would measure as
    // silent whatever it had loaded. The volume stays at 1 and the note is never stopped, so this
    // belongs at the end of a test, after other checks on the sampler.
    s.masterVolume = 1;
    platform::UnitRenderDriver driver(s.avAudioNode()->auAudioUnit());
    s.play(60, 127);
    double peak = 0;
    // Eight blocks of 512 give 4096 frames from the note's start, and only the first channel is
    // read. A sound that begins later than that counts as silent.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(driver.render(512), platform::noErr);
        peak = std::max(peak, testsupport::peak(driver.output().floatChannelData()[0], 512));
    }
    return peak;
}

}  // namespace

TEST(OxalInstrument, ConstructionLeavesTheGraphAsBuilt) {
    InstrumentAssets assets;
    OxalInstrument inst(assets.collection());
    EXPECT_FALSE(inst.phaser->isStarted());
    EXPECT_FLOAT_EQ(inst.masterAmplifier->gain(), 4.0f);
    EXPECT_FLOAT_EQ(inst.gainer->gain(), 20.0f);
    EXPECT_EQ(inst.output(), inst.limiter->output());

    // The order matters as well as the count: layer 1, layer 2, then the hiss, compared by
    // identity. The size is asserted first because the lines below index up to 2.
    const auto all = inst.allSamplers();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], inst.samplers->sampleLayers[0]->sampler);
    EXPECT_EQ(all[1], inst.samplers->sampleLayers[1]->sampler);
    EXPECT_EQ(all[2], inst.noiseSampler);

    for (const auto& layer : inst.samplers->sampleLayers) {
        // Stops the test here if a layer came up empty, since the next line reads through
        // loadedSFZ.
        ASSERT_TRUE(layer->loadedSFZ);
        EXPECT_EQ(layer->loadedSFZ->id, kSineId);
        EXPECT_FLOAT_EQ(layer->sampler->releaseDuration, 1.0f);
        EXPECT_FLOAT_EQ(layer->sampler->loopThruRelease, 1.0f);
        EXPECT_FLOAT_EQ(layer->voiceVibratoFrequency(), 0.5f);
    }
    // Longer than either layer's 1 s: the rule that ties the hiss to the layers only shows once a
    // layer release is set.
    EXPECT_FLOAT_EQ(inst.noiseSampler->releaseDuration, 3.0f);
    EXPECT_FLOAT_EQ(inst.noiseSampler->loopThruRelease, 1.0f);
    EXPECT_FLOAT_EQ(inst.noiseSampler->masterVolume, 0.0f);
    EXPECT_FLOAT_EQ(inst.layer1Filter->cutoffFrequency, 22050.0f);
    EXPECT_FLOAT_EQ(inst.layer2Filter->cutoffFrequency, 22050.0f);
    EXPECT_FLOAT_EQ(inst.vintageEffect->decimation, 0.00505f);
    EXPECT_FLOAT_EQ(inst.phaser->feedback, 0.666f);
    EXPECT_FLOAT_EQ(inst.panner->frequency, 3.0f);
    EXPECT_FLOAT_EQ(inst.delay->dryWetMix(), 1.0f);
    EXPECT_FLOAT_EQ(inst.delay->feedback(), 0.9f);
    EXPECT_FLOAT_EQ(inst.delay->delayControl(), 0.3f);

    // The chain: the two layer outputs through their filters, mixed with the unfiltered hiss.
    EXPECT_EQ(inst.layer1Filter->connections(), (std::vector<std::shared_ptr<tessaly::Node>>{inst.samplers->sampleLayers[0]->panner}));
    EXPECT_EQ(inst.layer2Filter->connections(), (std::vector<std::shared_ptr<tessaly::Node>>{inst.samplers->sampleLayers[1]->panner}));
    // Vectors compare element by element, so this fixes the order of the mixer's inputs too.
    EXPECT_EQ(inst.samplersMixer->inputs,
              (std::vector<std::shared_ptr<tessaly::Node>>{inst.layer1Filter, inst.layer2Filter, inst.noiseSampler}));
    // Then the reverb, the gain stage, the master volume and last the limiter.
    EXPECT_EQ(inst.gainer->connections(), (std::vector<std::shared_ptr<tessaly::Node>>{inst.verb->output()}));
    EXPECT_EQ(inst.masterAmplifier->connections(), (std::vector<std::shared_ptr<tessaly::Node>>{inst.gainer}));
    EXPECT_EQ(inst.limiter->output()->connections(), (std::vector<std::shared_ptr<tessaly::Node>>{inst.masterAmplifier}));
}

TEST(OxalInstrument, LayerMixFadesTheOtherLayerOut) {
    InstrumentAssets assets;
    OxalInstrument inst(assets.collection());
    struct Case {
        float mix, layer1, layer2;
    };
    // The expected gains follow min(1, 2 * (1 - mix)) for layer 1 and min(1, 2 * mix) for layer 2.
    // At 0.75 layer 1 gets 2 * 0.25 = 0.5 while layer 2 stays at 1. The mixes -1 and 2 give the
    // same gains as 0 and 1.
    for (const Case& c : {Case{0, 1, 0}, Case{0.25f, 1, 0.5f}, Case{0.5f, 1, 1}, Case{0.75f, 0.5f, 1}, Case{1, 0, 1},
                          Case{-1, 1, 0}, Case{2, 0, 1}}) {
        inst.layerMix = c.mix;
        inst.updateLayerMix();
        EXPECT_FLOAT_EQ(inst.samplers->sampleLayers[0]->attenuator->gain(), c.layer1) << c.mix;
        EXPECT_FLOAT_EQ(inst.samplers->sampleLayers[1]->attenuator->gain(), c.layer2) << c.mix;
    }
}

TEST(OxalInstrument, HissFollowsTheLongerLayerRelease) {
    InstrumentAssets assets;
    OxalInstrument inst(assets.collection());
    // Layer 1 still has its initial 1 s, so the hiss drops from 3 to max(1, 0.5) = 1.
    inst.setLayer2ReleaseDuration(0.5f);
    EXPECT_FLOAT_EQ(inst.noiseSampler->releaseDuration, 1.0f);
    inst.setLayer1ReleaseDuration(2);
    EXPECT_FLOAT_EQ(inst.noiseSampler->releaseDuration, 2.0f);
    // The maximum is taken afresh and can fall: with layer 1 at 0.1 the hiss goes from 2 down to
    // layer 2's 0.5.
    inst.setLayer1ReleaseDuration(0.1f);
    EXPECT_FLOAT_EQ(inst.noiseSampler->releaseDuration, 0.5f);
    EXPECT_FLOAT_EQ(inst.samplers->sampleLayers[0]->sampler->releaseDuration, 0.1f);
    // A sound load keeps both layers' own releases.
    inst.loadSound(kSawId, 0);
    EXPECT_FLOAT_EQ(inst.samplers->sampleLayers[0]->sampler->releaseDuration, 0.1f);
    EXPECT_FLOAT_EQ(inst.samplers->sampleLayers[1]->sampler->releaseDuration, 0.5f);
}

TEST(OxalInstrument, LoadSoundByIdIntoOneLayer) {
    InstrumentAssets assets;
    OxalInstrument inst(assets.collection());
    const auto& layers = inst.samplers->sampleLayers;
    // Capture must start before the call. The text is compared whole, newline included, so any
    // other output during the load fails the test.
    testing::internal::CaptureStdout();
    inst.loadSound(9999, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "no sound w/ id 9999\n");
    EXPECT_EQ(layers[0]->loadedSFZ->id, kSineId);

    inst.loadSound(kSawId, 1);
    EXPECT_EQ(layers[0]->loadedSFZ->id, kSineId);
    EXPECT_EQ(layers[1]->loadedSFZ->id, kSawId);
    // Layer indexes past either end are ignored. Neither layer holds kPackedId, so a load that
    // landed in one would change the ids checked below.
    inst.loadSound(kPackedId, 2);
    inst.loadSound(kPackedId, -1);
    EXPECT_EQ(layers[0]->loadedSFZ->id, kSineId);
    EXPECT_EQ(layers[1]->loadedSFZ->id, kSawId);
    if (assets.packedMade()) {
        inst.loadSound(kPackedId, 0);
        EXPECT_EQ(layers[0]->loadedSFZ->id, kPackedId);
        // The id alone only shows which entry was chosen; the peak shows that its samples play.
        EXPECT_GT(soundingPeak(*layers[0]->sampler), 0.1);
    }
}

TEST(OxalInstrument, CreationFailsWithoutTheHissAndUsesTheFirstOfTwo) {
    const std::string message = "Could not load Oxal-80s-Oxal Hiss SFZ";
    InstrumentAssets noHiss(AssetOptions{false, {}});
    // A collection without the hiss and a null collection must fail with the same message.
    for (const auto& collection : {std::shared_ptr<const corvo::SFZCollection>(noHiss.collection()),
                                   std::shared_ptr<const corvo::SFZCollection>()}) {
        try {
            OxalInstrument inst(collection);
            // Reached only when the constructor returns instead of throwing.
            ADD_FAILURE() << "constructed without a hiss";
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.localizedDescription(), message);
        }
    }
    // The name must match exactly.
    InstrumentAssets lowerCase(AssetOptions{false, {"301\tSaw/Saw.sfz\toxal hiss"}});
    // Differs from the wanted name in letter case alone.
    EXPECT_THROW(OxalInstrument{lowerCase.collection()}, platform::Error);

    InstrumentAssets assets;
    const auto table = assets.collection()->sfzs();
    // Relies on the fixture listing the hiss last.
    const tessaly::SFZDefinition real = table.back();
    const tessaly::SFZDefinition missing{301, platform::URL::fileURLWithPath(assets.path("none.sfz")), "Oxal Hiss", {}};
    struct Case {
        std::vector<tessaly::SFZDefinition> hisses;
        bool sounds;
    };
    // The first entry with the name is taken even when its file cannot be played: with missing
    // ahead of real, construction still succeeds but the hiss is silent. There is no fall back to
    // the second entry.
    for (const Case& c : {Case{{real, missing}, true}, Case{{missing, real}, false}}) {
        auto list = std::make_shared<ListCollection>();
        list->list = {table[0]};
        list->list.insert(list->list.end(), c.hisses.begin(), c.hisses.end());
        OxalInstrument inst(list);
        EXPECT_EQ(soundingPeak(*inst.noiseSampler) > 0.1, c.sounds);
    }
}

// What the conductor's MIDI receivers call on the render thread.
TEST(OxalInstrument, NotesPedalAndStopAllAllocateNothing) {
    InstrumentAssets assets;
    OxalInstrument inst(assets.collection());
    const size_t before = testsupport::countedAllocations();
    {
        // Counting lasts as long as this object, so the inner braces keep construction and the
        // final check out of the count. The instrument is built beforehand because only the calls
        // below have to be free of allocation.
        testsupport::CountAllocationsScope scope;
        inst.play(60, 100, 0);
        inst.stop(60, 1500);
        inst.sustainPedal(true);
        inst.sustainPedal(false);
        inst.samplers->stopAllNotes();
    }
    EXPECT_EQ(testsupport::countedAllocations(), before);
}
