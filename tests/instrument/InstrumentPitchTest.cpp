// Pitch as a musician tunes to it: the fundamental of a held note through the whole unit, across
// the keyboard, in either layer alone, with the semitone and detune knobs and the pitch bend.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "instrument/SoundCollection.h"
#include "tests/testsupport/instrument/ListeningRig.h"

using oxal::Param;
using namespace testsupport;

namespace {

// The fundamental of a note held for 0.6 s, measured from 0.15 s on (after the attack), searched
// within a whole tone of where it should be (the strongest partial may be a higher one).
double heldPitch(ListeningRig& rig, int note, double expectedHz, uint8_t velocity = 100) {
    rig.on(uint8_t(note), velocity);
    const auto take = rig.render(0.6);
    rig.off(uint8_t(note));
    rig.render(0.05);
    const auto held = slice(take[0], rig.frames(0.15), take[0].size());
    return dominantFrequency(held, rig.rate(), expectedHz * 0.89, expectedHz * 1.12);
}

// One layer alone: the layer mix at its end, the other layer's volume down too.
void soloLayer(ListeningRig& rig, int layer) {
    rig.set(Param::layerMix, layer == 0 ? 0.0f : 1.0f);
    rig.set(layer == 0 ? Param::layer2Volume : Param::layer1Volume, 0);
}

struct PitchCase {
    const char* what;
    int64_t sound;
    double rootHz;  // what the sample plays at key 69
    int layer;
    float semitones;
    float detune;
};

}  // namespace

// Every generated sound, both layers, notes from C1 to C8, the tuning knobs at and between ends.
TEST(InstrumentPitch, HeldNotesSitOnEqualTemperamentInBothLayersWithTheTuningKnobs) {
    const PitchCase cases[] = {
        {"sine, layer 1", kSineId, 441, 0, 0, 0},
        {"sine, layer 2", kSineId, 441, 1, 0, 0},
        {"saw, layer 1", kSawId, 441, 0, 0, 0},
        {"saw, layer 2", kSawId, 441, 1, 0, 0},
        {"packed, layer 1", kPackedId, 882, 0, 0, 0},
        {"fifth up, layer 1", kSineId, 441, 0, 7, 0},
        {"octave down, layer 2", kSineId, 441, 1, -12, 0},
        {"octave up, layer 2", kSineId, 441, 1, 12, 0},
        {"detune up, layer 1", kSineId, 441, 0, 0, 1},
        {"detune down, layer 2", kSineId, 441, 1, 0, -0.5f},
        {"both knobs, layer 2", kSawId, 441, 1, -5, 0.25f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ListeningRig rig;
        if (c.sound == kPackedId && !InstrumentAssets().packedMade()) continue;
        rig.conductor().setExtendedState({{c.layer == 0 ? "layer1SoundID" : "layer2SoundID", platform::PlistValue(c.sound)}});
        soloLayer(rig, c.layer);
        rig.set(c.layer == 0 ? Param::layer1Semi : Param::layer2Semi, c.semitones);
        rig.set(c.layer == 0 ? Param::layer1Detune : Param::layer2Detune, c.detune);
        rig.render(0.1);  // the knobs have settled
        for (int note : {24, 36, 48, 60, 69, 72, 84, 96, 108}) {
            const double shift = c.semitones + c.detune;
            const double expected = equalTemperament(note) * std::pow(2.0, shift / 12.0) * c.rootHz / 440;
            if (expected > 0.4 * rig.rate()) continue;
            EXPECT_NEAR(cents(heldPitch(rig, note, expected), expected), 0, 5) << "note " << note;
        }
    }
}

// At rates far from the samples' own the pitch stays put.
TEST(InstrumentPitch, EveryHostRateKeepsThePitch) {
    for (double rate : {8000.0, 22050.0, 48000.0, 96000.0, 192000.0}) {
        SCOPED_TRACE(rate);
        ListeningRig rig(rate);
        for (int note : {36, 60, 69, 81}) {
            const double expected = equalTemperament(note) * 441 / 440;
            if (expected > 0.4 * rate) continue;
            EXPECT_NEAR(cents(heldPitch(rig, note, expected), expected), 0, 5) << "note " << note;
        }
    }
}

// The bend wheel at its ends and half way: one semitone each way, both layers alike.
TEST(InstrumentPitch, PitchBendMovesBothLayersBySemitones) {
    struct Bend {
        uint16_t value;
        double semitones;
    };
    for (const Bend b : {Bend{0, -1}, Bend{4096, -0.5}, Bend{8192, 0}, Bend{16383, 8191.0 / 8192}}) {
        SCOPED_TRACE(b.value);
        ListeningRig rig;
        rig.midi(0xE0, uint8_t(b.value & 0x7F), uint8_t(b.value >> 7));
        rig.render(0.05);
        const double expected = equalTemperament(64) * std::pow(2.0, b.semitones / 12) * 441 / 440;
        EXPECT_NEAR(cents(heldPitch(rig, 64, expected), expected), 0, 5);
    }
}

// The default sound set when it is installed: a sample of its tonal sounds, a few octaves each.
// Each sound's own tuning is the sample set's; what is checked is that the instrument plays it
// at equal temperament (within 5 cents) wherever the key sits in its sample's zone.
// Ensembles (detuned voices by design, Square Wave's two 6 cents apart among them) are left out:
// their strongest partial is no pitch.
TEST(InstrumentPitch, DefaultSoundSetPlaysInTune) {
    const auto root = defaultSoundSetRoot();
    if (!root) GTEST_SKIP() << "no default sound set under the asset root";
    struct Sound {
        const char* name;
        std::vector<int> notes;
    };
    const Sound sounds[] = {
        {"Organ 1", {48, 60, 72}},  {"Flute TB", {72, 79, 84}},   {"Reed Organ", {48, 60, 67}},
        {"Clarinet", {55, 62, 69}}, {"Ocarina", {48, 60, 72}}, {"Oboe (Orch)", {64, 72, 76}},
    };
    ListeningRig rig(44100, *root);
    const auto& list = rig.conductor().sfzs().sfzs();
    int played = 0;
    for (const auto& s : sounds) {
        const auto it = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d.name == s.name; });
        if (it == list.end()) continue;
        SCOPED_TRACE(s.name);
        rig.conductor().setExtendedState({{"layer1SoundID", platform::PlistValue(int64_t(it->id))}});
        soloLayer(rig, 0);
        rig.set(Param::harmonicFilterEnable, 0);
        for (int note : s.notes) {
            const double expected = equalTemperament(note);
            EXPECT_NEAR(cents(heldPitch(rig, note, expected, 90), expected), 0, 5) << "note " << note;
        }
        ++played;
    }
    if (played == 0) GTEST_SKIP() << "none of the sampled sounds is in this sound set";
}

// Mono and legato, with and without glide: a second key lands on its own pitch once the glide is
// over, and letting it go returns to the key still held.
TEST(InstrumentPitch, MonoAndLegatoGlidesEndOnTheKeysPitch) {
    struct Mode {
        bool legato;
        float glide;  // seconds per octave
    };
    for (const Mode m : {Mode{false, 0}, Mode{false, 0.3f}, Mode{true, 0}, Mode{true, 0.3f}}) {
        SCOPED_TRACE(testing::Message() << (m.legato ? "legato" : "mono") << ", glide " << m.glide);
        ListeningRig rig;
        rig.set(Param::monoEnable, 1);
        rig.set(Param::legatoEnable, m.legato ? 1 : 0);
        rig.set(Param::glideRate, m.glide);
        rig.render(0.05);
        const auto pitchOf = [&](const StereoTake& take, int note) {
            const double expected = equalTemperament(note) * 441 / 440;
            const auto tail = slice(take[0], take[0].size() - rig.frames(0.3), take[0].size());
            return cents(dominantFrequency(tail, rig.rate(), expected * 0.89, expected * 1.12), expected);
        };
        rig.on(60);
        rig.render(0.3);
        rig.on(67);
        EXPECT_NEAR(pitchOf(rig.render(0.7), 67), 0, 5);
        rig.off(67);
        EXPECT_NEAR(pitchOf(rig.render(0.7), 60), 0, 5);
    }
}
