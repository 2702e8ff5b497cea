// The layered sampler: which layers a note reaches and at which frame, tuning, loads that keep
// each layer's release, the stop-all burst, and the MIDI protocols. Each sampler unit is rendered
// alone with a DC sample set, so a sounding note shows as a non-zero output.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "nodes/toolkit/MultiLayerSampler.h"
#include "platform/units/RenderDriver.h"
#include "tests/testsupport/Scratch.h"
#include "tests/testsupport/Signals.h"

using namespace tessaly;
using namespace corvo;

namespace {

// A DC (0.25) sample, looped, under every key; the SFZ definition that names it.
struct DCSet {
    DCSet() {
        std::string wav = "RIFF";
        auto put32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) wav.push_back(char((v >> (8 * i)) & 0xFF));
        };
        auto put16 = [&](uint16_t v) {
            wav.push_back(char(v & 0xFF));
            wav.push_back(char(v >> 8));
        };
        const uint32_t frames = 4410;
        put32(36 + frames * 2);
        wav += "WAVEfmt ";
        put32(16), put16(1), put16(1), put32(44100), put32(88200), put16(2), put16(16);
        wav += "data";
        put32(frames * 2);
        for (uint32_t i = 0; i < frames; ++i) put16(uint16_t(8192));
        dir.write("dc.wav", wav);
        sfz.id = 1;
        sfz.name = "DC";
        sfz.url = platform::URL::fileURLWithPath(dir.write(
            "dc.sfz", "<group> lokey=0 hikey=127 pitch_keycenter=60\n"
                      "<region> lovel=0 hivel=127 loop_mode=loop_continuous loop_start=0 loop_end=4409 sample=dc.wav\n"));
    }
    testsupport::ScratchDir dir;
    SFZDefinition sfz;
};

// One sampler's unit rendered alone, left channel collected.
struct SamplerRender {
    explicit SamplerRender(const Sampler& s) : driver(s.avAudioNode()->auAudioUnit()) {}
    void render(size_t frames, uint32_t block = 1024) {
        for (size_t done = 0; done < frames; done += block) {
            ASSERT_EQ(driver.render(block), platform::noErr);
            const float* l = driver.output().floatChannelData()[0];
            left.insert(left.end(), l, l + block);
        }
    }
    // The first frame whose magnitude exceeds 1e-4, or -1.
    long firstSound() const {
        for (size_t i = 0; i < left.size(); ++i)
            if (std::fabs(left[i]) > 1e-4f) return long(i);
        return -1;
    }
    platform::UnitRenderDriver driver;
    std::vector<float> left;
};

// Two layers on the DC set with a 10 ms release, each sampler rendered alone.
struct TwoDCLayers {
    TwoDCLayers() {
        for (int i = 0; i < 2; ++i) layered.loadLayerSFZ(i, set.sfz);
        for (const auto& layer : layered.sampleLayers) {
            layer->sampler->releaseDuration = 0.01f;
            renders.push_back(std::make_unique<SamplerRender>(*layer->sampler));
        }
    }
    DCSet set;
    MultiLayerSampler layered{2};
    std::vector<std::unique_ptr<SamplerRender>> renders;
};

}  // namespace

TEST(MultiLayerSampler, NotesReachTheLayersWhoseRangeHoldsThemAndNoteOffsReachAll) {
    DCSet set;
    MultiLayerSampler layered(2);
    ASSERT_EQ(layered.sampleLayers.size(), 2u);
    EXPECT_EQ(layered.layerOutputs(), (std::vector<std::shared_ptr<Node>>{layered.sampleLayers[0]->panner,
                                                                           layered.sampleLayers[1]->panner}));
    EXPECT_EQ(layered.sourceMixer->inputs, layered.layerOutputs());
    for (int i = 0; i < 2; ++i) layered.loadLayerSFZ(i, set.sfz);
    layered.sampleLayers[1]->setNoteRange({60, 72});

    struct Case {
        uint8_t note;
        bool layer1, layer2;
    };
    for (const Case& c : {Case{59, true, false}, Case{60, true, true}, Case{72, true, true}, Case{73, true, false}}) {
        SamplerRender one(*layered.sampleLayers[0]->sampler), two(*layered.sampleLayers[1]->sampler);
        layered.play(c.note, 100, 0, 0);
        one.render(2048);
        two.render(2048);
        EXPECT_EQ(one.firstSound() >= 0, c.layer1) << int(c.note);
        EXPECT_EQ(two.firstSound() >= 0, c.layer2) << int(c.note);
        // The note-off goes to both layers whatever their range.
        layered.stop(c.note, 0, 0);
        one.left.clear();
        two.left.clear();
        one.render(8192);
        two.render(8192);
        EXPECT_LT(testsupport::peak(one.left.data() + 4096, 4096), 1e-5) << int(c.note);
        EXPECT_LT(testsupport::peak(two.left.data() + 4096, 4096), 1e-5) << int(c.note);
    }
    // A channel above 15 would make another message: nothing is sent.
    SamplerRender one(*layered.sampleLayers[0]->sampler);
    layered.play(60, 100, 16, 0);
    one.render(2048);
    EXPECT_EQ(one.firstSound(), -1);
}

// Offsets count from the start of the unit's next render call; the unit's queue holds those
// beyond that call for the call that holds them, so an offset is never folded into one buffer.
TEST(MultiLayerSampler, NotesStartAtTheirOffsetEvenBeyondTheCurrentCall) {
    DCSet set;
    for (uint64_t offset : {uint64_t(0), uint64_t(476), uint64_t(1023), uint64_t(1500), uint64_t(5000)}) {
        MultiLayerSampler layered(1);
        layered.loadLayerSFZ(0, set.sfz);
        SamplerRender r(*layered.sampleLayers[0]->sampler);
        layered.play(60, 127, 0, offset);
        r.render(8192, 1024);
        EXPECT_EQ(r.firstSound(), long(offset));
    }
}

TEST(MultiLayerSampler, TuningIsGlobalBendPlusSemitonesPlusDetune) {
    MultiLayerSampler layered(2);
    auto& a = *layered.sampleLayers[0];
    a.setDetune(0.5f);
    a.setSemitoneOffset(7);
    EXPECT_FLOAT_EQ(a.sampler->pitchBend, 7.5f);
    layered.setGlobalbend(1);
    EXPECT_FLOAT_EQ(a.sampler->pitchBend, 8.5f);
    EXPECT_FLOAT_EQ(layered.sampleLayers[1]->sampler->pitchBend, 1.0f);
    // A later detune keeps the bend that is in effect.
    a.setDetune(-0.25f);
    EXPECT_FLOAT_EQ(a.sampler->pitchBend, 7.75f);
}

TEST(MultiLayerSampler, LoadingALayerKeepsEveryLayersOwnRelease) {
    DCSet set;
    MultiLayerSampler layered(2);
    EXPECT_FLOAT_EQ(layered.sampleLayers[0]->sampler->masterVolume, 1.0f);
    EXPECT_FLOAT_EQ(layered.sampleLayers[0]->sampler->loopThruRelease, 1.0f);
    layered.sampleLayers[0]->sampler->releaseDuration = 0.3f;
    layered.sampleLayers[1]->sampler->releaseDuration = 0.7f;
    layered.sampleLayers[1]->sampler->loopThruRelease = 0;

    layered.loadLayerSFZ(2, set.sfz);
    layered.loadLayerSFZ(-1, set.sfz);
    EXPECT_FALSE(layered.sampleLayers[0]->loadedSFZ || layered.sampleLayers[1]->loadedSFZ);
    EXPECT_FLOAT_EQ(layered.sampleLayers[1]->sampler->loopThruRelease, 0.0f);

    layered.loadLayerSFZ(1, set.sfz);
    ASSERT_TRUE(layered.sampleLayers[1]->loadedSFZ);
    EXPECT_EQ(layered.sampleLayers[1]->loadedSFZ->url, set.sfz.url);
    EXPECT_FALSE(layered.sampleLayers[0]->loadedSFZ);
    EXPECT_FLOAT_EQ(layered.sampleLayers[0]->sampler->releaseDuration, 0.3f);
    EXPECT_FLOAT_EQ(layered.sampleLayers[1]->sampler->releaseDuration, 0.7f);
    for (const auto& layer : layered.sampleLayers) EXPECT_FLOAT_EQ(layer->sampler->loopThruRelease, 1.0f);

    // A sound that cannot be read is still recorded as the layer's sound.
    SFZDefinition missing{9, platform::URL::fileURLWithPath(set.dir.path("missing.sfz")), "Missing", {}};
    layered.loadLayerSFZ(0, missing);
    EXPECT_EQ(layered.sampleLayers[0]->loadedSFZ->id, 9);

    layered.setLayerVolume(1, 0.25f);
    layered.setLayerVolume(5, 0.5f);
    EXPECT_FLOAT_EQ(layered.sampleLayers[1]->sampler->masterVolume, 0.25f);
    EXPECT_FLOAT_EQ(layered.sampleLayers[0]->sampler->masterVolume, 1.0f);
}

// Every voice of both layers busy, then the whole note-off burst at once: each sampler's queue
// takes its 128 events and no note is left sounding.
TEST(MultiLayerSampler, StopAllNotesLeavesNoNoteHanging) {
    TwoDCLayers two;
    auto& layered = two.layered;
    auto& renders = two.renders;
    for (uint8_t note = 30; note < 94; ++note) layered.play(note, 100, 0, 0);
    for (auto& r : renders) r->render(1024);
    for (auto& r : renders) EXPECT_GT(testsupport::peak(r->left), 1.0);
    // The sustain pedal down would hold notes; stopAllNotes after lifting it releases them all.
    layered.sustainPedal(true);
    layered.sustainPedal(false);
    EXPECT_TRUE(layered.stopAllNotes());
    for (auto& r : renders) {
        r->left.clear();
        r->render(8192);
        EXPECT_LT(testsupport::peak(r->left.data() + 4096, 4096), 1e-6);
        EXPECT_EQ(r->driver.unit().droppedEventCount(), 0u);
    }
}

// A panic on every channel asks sixteen times in one go: only the first sends its note-offs, so
// the queues drop nothing and a note played right after sounds in the next render.
TEST(MultiLayerSampler, ABurstOfStopAllNotesLeavesRoomForTheNextNote) {
    TwoDCLayers two;
    auto& layered = two.layered;
    auto& renders = two.renders;
    layered.play(60, 100, 0, 0);
    for (auto& r : renders) r->render(1024);
    for (int channel = 0; channel < 16; ++channel) EXPECT_TRUE(layered.stopAllNotes());
    layered.play(64, 100, 0, 0);
    for (auto& r : renders) {
        r->left.clear();
        r->render(256);
        EXPECT_GT(testsupport::peak(r->left), 0.1);
        EXPECT_EQ(r->driver.unit().droppedEventCount(), 0u);
    }
    // Played again, released again.
    EXPECT_TRUE(layered.stopAllNotes());
    for (auto& r : renders) {
        r->left.clear();
        r->render(8192);
        EXPECT_LT(testsupport::peak(r->left.data() + 4096, 4096), 1e-6);
    }
}

TEST(MultiLayerSampler, SustainPedalHoldsReleasedNotesOnEveryLayer) {
    TwoDCLayers two;
    auto& layered = two.layered;
    auto& renders = two.renders;
    layered.sustainPedal(true);
    layered.play(60, 100, 0, 0);
    layered.stop(60, 0, 0);
    for (auto& r : renders) {
        r->render(8192);
        EXPECT_GT(std::fabs(r->left.back()), 0.1f);
    }
    layered.sustainPedal(false);
    for (auto& r : renders) {
        r->left.clear();
        r->render(8192);
        EXPECT_LT(testsupport::peak(r->left.data() + 4096, 4096), 1e-6);
    }
}

namespace {

struct OneNode final : MIDIPlayableNode {
    std::shared_ptr<Node> node;
    std::shared_ptr<Node> midiNode() const override { return node; }
};

struct ManyNodes final : MultiMIDIPlayableNode {
    std::vector<std::shared_ptr<Node>> nodes;
    const std::vector<std::shared_ptr<Node>>& midiNodes() const override { return nodes; }
};

}  // namespace

// A note-on with velocity 0 renders exactly what its note-off does, on one node or on many.
TEST(MIDIPlayableNode, VelocityZeroNoteOnIsANoteOff) {
    DCSet set;
    auto render = [&](auto& receiver, std::vector<std::shared_ptr<Sampler>>& samplers, bool zeroVelocity) {
        std::vector<std::unique_ptr<SamplerRender>> renders;
        for (auto& s : samplers) {
            s->loadSFZ(set.sfz.url);
            s->releaseDuration = 0.01f;
            renders.push_back(std::make_unique<SamplerRender>(*s));
        }
        receiver.noteOn(60, 90, 0);
        receiver.midiCC(7, 100, 0);
        if (zeroVelocity)
            receiver.noteOn(60, 0, 700);
        else
            receiver.noteOff(60, 700);
        std::vector<float> all;
        for (auto& r : renders) {
            r->render(4096);
            all.insert(all.end(), r->left.begin(), r->left.end());
        }
        return all;
    };
    std::vector<std::vector<float>> outputs;
    for (bool zero : {false, true}) {
        std::vector<std::shared_ptr<Sampler>> single{std::make_shared<Sampler>()};
        OneNode one;
        one.node = single[0];
        outputs.push_back(render(one, single, zero));
        std::vector<std::shared_ptr<Sampler>> pair{std::make_shared<Sampler>(), std::make_shared<Sampler>()};
        ManyNodes many;
        many.nodes = {pair[0], pair[1]};
        outputs.push_back(render(many, pair, zero));
    }
    EXPECT_EQ(outputs[0], outputs[2]);
    EXPECT_EQ(outputs[1], outputs[3]);
    EXPECT_GT(testsupport::peak(outputs[0]), 0.1);
    EXPECT_LT(std::fabs(outputs[0][3000]), 1e-6f);
    // allNotesOff releases what is sounding.
    auto s = std::make_shared<Sampler>();
    s->loadSFZ(set.sfz.url);
    s->releaseDuration = 0.01f;
    OneNode one;
    one.node = s;
    SamplerRender r(*s);
    one.noteOn(64, 100, 0);
    one.noteOn(65, 100, 0);
    r.render(1024);
    EXPECT_GT(std::fabs(r.left.back()), 0.1f);
    one.allNotesOff();
    r.render(4096);
    EXPECT_LT(std::fabs(r.left.back()), 1e-6f);
}
