// Loudness as a musician balances it: sounds against each other, the master volume and the
// layer mix doing what their labels say, and the output kept within full scale when everything
// plays at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "instrument/SoundCollection.h"
#include "tests/testsupport/instrument/ListeningRig.h"

using oxal::Param;
using namespace testsupport;

namespace {

// A note (or chord) held `seconds`, then released for `after`: what it played while held.
StereoTake playHeld(ListeningRig& rig, std::initializer_list<uint8_t> notes, uint8_t velocity, double seconds, double after) {
    for (uint8_t n : notes) rig.on(n, velocity);
    auto take = rig.render(seconds);
    for (uint8_t n : notes) rig.off(n);
    rig.render(after);
    return take;
}

// RMS in dB of both channels of a note (or chord) held 0.5 s, from 0.2 s on.
double heldLevel(ListeningRig& rig, std::initializer_list<uint8_t> notes, uint8_t velocity = 100) {
    const auto take = playHeld(rig, notes, velocity, 0.5, 0.02);
    const size_t from = rig.frames(0.2);
    return toDecibels(std::hypot(rmsOver(take[0], from, take[0].size()), rmsOver(take[1], from, take[1].size())));
}

// The loudest 50 ms (both channels, in dB) of a chord's first 0.3 s: how loud it sounds when
// struck, decaying or not.
double onsetLevel(ListeningRig& rig, std::initializer_list<uint8_t> notes, uint8_t velocity = 100) {
    const auto take = playHeld(rig, notes, velocity, 0.3, 0.5);
    const size_t window = rig.frames(0.05);
    double loudest = 0;
    for (size_t at = 0; at + window <= take[0].size(); at += window / 2)
        loudest = std::max(loudest, std::hypot(rmsOver(take[0], at, at + window), rmsOver(take[1], at, at + window)));
    return toDecibels(loudest);
}

double spectrumLevel(const StereoTake& take, size_t from, double hz, double rate) {
    return toDecibels(spectrumMagnitude(slice(take[0], from, take[0].size()), hz, rate));
}

}  // namespace

TEST(InstrumentLevel, GeneratedSoundsPlayAtLikeLoudness) {
    std::vector<double> levels;
    for (int64_t id : {kSineId, kSawId, kPackedId}) {
        SCOPED_TRACE(id);
        ListeningRig rig;
        if (id == kPackedId && !InstrumentAssets().packedMade()) continue;
        rig.conductor().setExtendedState(
            {{"layer1SoundID", platform::PlistValue(id)}, {"layer2SoundID", platform::PlistValue(id)}});
        levels.push_back(heldLevel(rig, {60}));
        EXPECT_GT(levels.back(), -40);
        EXPECT_LT(levels.back(), 0);
    }
    const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
    EXPECT_LT(*high - *low, 6);
}

// A sample of the default sound set, each sound in both layers: no sound far quieter or louder
// than the rest as it is struck (a decaying one is meant to be quieter later on).
TEST(InstrumentLevel, DefaultSoundSetSoundsSitInASaneRange) {
    const auto root = defaultSoundSetRoot();
    if (!root) GTEST_SKIP() << "no default sound set under the asset root";
    ListeningRig rig(44100, *root);
    const auto& list = rig.conductor().sfzs().sfzs();
    std::vector<double> levels;
    for (size_t i = 0; i < list.size(); i += std::max<size_t>(1, list.size() / 10)) {
        if (list[i].name == "Oxal Hiss") continue;
        SCOPED_TRACE(list[i].name);
        const auto id = platform::PlistValue(int64_t(list[i].id));
        rig.conductor().setExtendedState({{"layer1SoundID", id}, {"layer2SoundID", id}});
        levels.push_back(onsetLevel(rig, {60, 64, 67}, 100));
        EXPECT_GT(levels.back(), -50);
        EXPECT_LT(levels.back(), 3);
    }
    const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
    EXPECT_LT(*high - *low, 30);
}

// The master volume is a plain gain: 0 silent, each doubling 6 dB, while the limiter does not
// work; velocity scales the note.
TEST(InstrumentLevel, MasterVolumeAndVelocityScaleTheSound) {
    ListeningRig rig;
    rig.set(Param::masterGain, 1);
    const double unity = heldLevel(rig, {69}, 64);
    struct Step {
        float gain;
        double dB;
    };
    for (const Step s : {Step{0.5f, -6.02}, Step{2, 6.02}}) {
        SCOPED_TRACE(s.gain);
        rig.set(Param::masterGain, s.gain);
        rig.render(0.05);
        EXPECT_NEAR(heldLevel(rig, {69}, 64) - unity, s.dB, 0.5);
    }
    rig.set(Param::masterGain, 1);
    rig.render(0.05);
    EXPECT_NEAR(heldLevel(rig, {69}, 127) - unity, 6.0, 1.0);
    rig.set(Param::masterGain, 0);
    rig.render(0.05);
    EXPECT_LT(heldLevel(rig, {69}, 127), -120);
}

// Layer mix: at 0 only layer 1 sounds, at 1 only layer 2, at 0.5 both at full; the layer
// volumes scale their own layer. Layer 2 plays a fifth up so the two are told apart.
TEST(InstrumentLevel, LayerMixAndLayerVolumesActOnTheirLayers) {
    struct Case {
        float mix, volume1, volume2;
        double layer1dB, layer2dB;  // against both at full; -200 for silent
    };
    const double f1 = 441, f2 = 441 * std::pow(2.0, 7.0 / 12);
    double full1 = 0, full2 = 0;
    for (const Case c : {Case{0.5f, 1, 1, 0, 0}, Case{0, 1, 1, 0, -200}, Case{1, 1, 1, -200, 0},
                         Case{0.25f, 1, 1, 0, -6.02}, Case{0.75f, 1, 1, -6.02, 0}, Case{0.5f, 0.5f, 1, -6.02, 0},
                         Case{0.5f, 1, 0, 0, -200}}) {
        SCOPED_TRACE(testing::Message() << "mix " << c.mix << ", volumes " << c.volume1 << " " << c.volume2);
        ListeningRig rig;
        rig.set(Param::layer2Semi, 7);
        rig.set(Param::layerMix, c.mix);
        rig.set(Param::layer1Volume, c.volume1);
        rig.set(Param::layer2Volume, c.volume2);
        rig.render(0.1);
        rig.on(69, 80);
        const auto take = rig.render(0.5);
        const double l1 = spectrumLevel(take, rig.frames(0.2), f1, rig.rate());
        const double l2 = spectrumLevel(take, rig.frames(0.2), f2, rig.rate());
        if (c.mix == 0.5f && c.volume1 == 1 && c.volume2 == 1) full1 = l1, full2 = l2;
        if (c.layer1dB < -100)
            EXPECT_LT(l1 - full1, -60);
        else
            EXPECT_NEAR(l1 - full1, c.layer1dB, 0.5);
        if (c.layer2dB < -100)
            EXPECT_LT(l2 - full2, -60);
        else
            EXPECT_NEAR(l2 - full2, c.layer2dB, 0.5);
    }
}

// 64 notes fortissimo with the master volume at its default and at its top, the limiter at both
// ends: the output stays within full scale and finite.
TEST(InstrumentLevel, TheLimiterKeepsSixtyFourNotesFortissimoWithinFullScale) {
    for (float master : {2.0f, 4.0f}) {
        for (float amount : {0.0f, 0.15f}) {
            SCOPED_TRACE(testing::Message() << "master " << master << ", limiter " << amount);
            ListeningRig rig;
            rig.set(Param::masterGain, master);
            rig.set(Param::limiterAmount, amount);
            rig.set(Param::oxalNoise, 0.5f);
            rig.render(0.05);
            for (uint8_t n = 30; n < 94; ++n) rig.on(n, 127);
            const auto take = rig.render(1.0);
            ASSERT_TRUE(takeFinite(take));
            EXPECT_LE(std::max(peak(take[0]), peak(take[1])), 1.0);
            EXPECT_GT(std::max(peak(take[0]), peak(take[1])), 0.1);
        }
    }
}

// Every sound of the default set in both layers, a chord played and released: it sounds, stays
// finite and within full scale, and ends.
TEST(InstrumentLevel, EverySoundOfTheDefaultSetSoundsAndEnds) {
    const auto root = defaultSoundSetRoot();
    if (!root) GTEST_SKIP() << "no default sound set under the asset root";
    ListeningRig rig(44100, *root);
    rig.set(Param::layer1Release, 0.2f);
    rig.set(Param::layer2Release, 0.2f);
    for (const auto& sound : rig.conductor().sfzs().sfzs()) {
        if (sound.name == "Oxal Hiss") continue;
        SCOPED_TRACE(sound.name);
        const auto id = platform::PlistValue(int64_t(sound.id));
        rig.conductor().setExtendedState({{"layer1SoundID", id}, {"layer2SoundID", id}});
        StereoTake take;
        for (uint8_t n : {48, 60, 64, 67}) rig.on(n, 100);
        rig.render(0.3, take);
        for (uint8_t n : {48, 60, 64, 67}) rig.off(n);
        rig.render(1.5, take);
        ASSERT_TRUE(takeFinite(take));
        EXPECT_GT(toDecibels(rmsOver(take[0], 0, rig.frames(0.3))), -60);
        EXPECT_LE(std::max(peak(take[0]), peak(take[1])), 1.0);
        EXPECT_LT(rmsOver(take[0], take[0].size() - rig.frames(0.2), take[0].size()), 1e-4);
    }
}

// Heat's squared term adds a mean to the sound; none of it may reach the output.
TEST(InstrumentLevel, HeatAddsNoOffset) {
    struct Row {
        const char* what;
        float enable, fire;
    };
    const Row rows[] = {{"heat off", 0, 0.5f}, {"heat on", 1, 0.5f}, {"heat on, full fire", 1, 20}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ListeningRig rig;
        rig.set(Param::heatEnable, row.enable);
        rig.set(Param::heatFire, row.fire);
        rig.render(0.05);
        for (uint8_t n : {57, 64, 69}) rig.on(n);
        const auto take = rig.render(1.0);
        ASSERT_TRUE(takeFinite(take));
        const size_t from = rig.frames(0.4), to = take[0].size();
        for (int ch = 0; ch < 2; ++ch) {
            const auto& x = take[size_t(ch)];
            const double level = rmsOver(x, from, to);
            EXPECT_GT(level, 1e-3) << "channel " << ch;
            EXPECT_LE(std::fabs(mean(x, from, to)), 0.05 * level) << "channel " << ch << ", rms " << level;
        }
    }
}
